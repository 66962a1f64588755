// Shows the screen's cells on the console terminal: only what changed, with
// code page 437 glyphs, never a byte of data as a control sequence.
#ifndef VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_
#define VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_

struct Runtime;

/// Sends the changed cells, at most about 30 times a second unless forced.
void drawOnTerminal(Runtime& rt, bool force);
/// Moves the terminal's cursor to the print position.
void placeTerminalCursor(Runtime& rt);
/// Cursor shown at the print position, colours reset, cells left standing.
void finishTerminal(Runtime& rt);
void beepTerminal(Runtime& rt);
/// Forgets what the terminal shows, so the next draw sends every cell (after
/// the terminal was given back and taken again, as on SIGCONT).
void redrawTerminal(Runtime& rt);

#endif  // VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_
