// The screen on the console terminal: the changed cells sent at most about
// 30 times a second, the terminal's cursor, its bell, and the terminal
// given back at the end. Nothing is drawn while the report is redirected.
#ifndef VELMORA_SERVICES_SCREEN_CONSOLE_OUTPUT_H_
#define VELMORA_SERVICES_SCREEN_CONSOLE_OUTPUT_H_

struct Runtime;

/// Sends the changed cells to the console, at most about 30 times a second
/// unless forced.
void drawOnTerminal(Runtime& rt, bool force);
/// Moves the console's cursor to the print position, in the current colours,
/// so that bytes written to it next continue the printed text.
void placeTerminalCursor(Runtime& rt);
/// Cursor shown at the print position, colours reset, cells left standing.
void finishTerminal(Runtime& rt);
void beepTerminal(Runtime& rt);
/// Forgets what the console shows, so the next draw sends every cell.
void redrawTerminal(Runtime& rt);
/// The console's cursor at the start of the row below the frame, the
/// terminal scrolled when it has no such row.
void moveBelowFrame(Runtime& rt);

#endif  // VELMORA_SERVICES_SCREEN_CONSOLE_OUTPUT_H_
