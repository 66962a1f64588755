#include "services/screen/terminal_writer.h"

#include "services/runtime/runtime.h"

// A first writer: nothing is drawn yet.
void drawOnTerminal(Runtime&, bool) {}
void placeTerminalCursor(Runtime&) {}
void finishTerminal(Runtime&) {}
void beepTerminal(Runtime&) {}
void redrawTerminal(Runtime&) {}
