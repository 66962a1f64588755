#include "services/screen/console_output.h"

#include <cstdint>
#include <string_view>

#include "services/runtime/runtime.h"
#include "services/screen/terminal_writer.h"

namespace {

void writeConsole(Runtime& rt, std::string_view bytes) {
  if (!bytes.empty()) {
    rt.platform.terminal.writeConsole(bytes.data(), bytes.size());
  }
}

}  // namespace

void drawOnTerminal(Runtime& rt, bool force) {
  ScreenState& s = rt.screen;
  TerminalFront& f = rt.front;
  // The common case after a print: nothing new, or not yet due.
  if (!force && f.valid && f.drawnGeneration == s.generation) {
    return;
  }
  Terminal& terminal = rt.platform.terminal;
  // With the report redirected the terminal is the user's: it shows the
  // progress line and the messages, nothing drawn.
  if (s.redirected || !terminal.hasConsole()) {
    return;
  }
  std::int64_t now = rt.platform.clock.monotonicMilliseconds();
  if (!force && f.everDrawn && now - f.lastDrawMs < kDrawIntervalMs) {
    return;
  }
  f.everDrawn = true;
  f.lastDrawMs = now;
  if (!f.started) {
    f.utf8 = terminal.consoleIsUtf8();
  }
  writeConsole(rt, presentBytes(s.cells, f, terminal.consoleSize()));
  f.drawnGeneration = s.generation;
}

void placeTerminalCursor(Runtime& rt) {
  // Redirected, the report goes to standard output, not to the console.
  if (rt.screen.redirected || !rt.platform.terminal.hasConsole()) {
    return;
  }
  writeConsole(rt, cursorBytes(rt.screen, rt.front));
}

void finishTerminal(Runtime& rt) {
  if (rt.platform.terminal.hasConsole()) {
    writeConsole(rt, finishBytes(rt.screen, rt.front));
  }
}

void beepTerminal(Runtime& rt) {
  if (rt.platform.terminal.hasConsole()) {
    rt.platform.terminal.writeConsole("\a", 1);
  }
}

void redrawTerminal(Runtime& rt) {
  forgetTerminal(rt.front);
}

void moveBelowFrame(Runtime& rt) {
  writeConsole(rt, belowFrameBytes());
}
