#include "services/screen/screen.h"

#include <algorithm>

#include "services/files/run_spill.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "services/screen/terminal_writer.h"

namespace {

// Redirected bytes are handed over in blocks of this size.
constexpr std::size_t kOutputBlock = 64 * 1024;

void writePending(Runtime& rt) {
  std::string& pending = rt.screen.pendingOutput;
  if (!pending.empty()) {
    rt.platform.terminal.writeStdout(pending.data(), pending.size());
    pending.clear();
  }
}

void writeConsole(Runtime& rt, std::string_view bytes) {
  if (!bytes.empty()) {
    rt.platform.terminal.writeConsole(bytes.data(), bytes.size());
  }
}

void touch(ScreenState& s) {
  ++s.generation;
}

void blankRow(ScreenState& s, int row) {
  for (int c = 1; c <= kScreenColumns; ++c) {
    s.at(row, c) = Cell{' ', s.attribute};
  }
}

void scrollWindow(ScreenState& s) {
  for (int r = s.windowTop; r < s.windowBottom; ++r) {
    std::copy_n(&s.at(r + 1, 1), kScreenColumns, &s.at(r, 1));
  }
  blankRow(s, s.windowBottom);
  touch(s);
}

// The console cursor started on row 25: rows 1 to 24 scroll once before
// the first screen operation acts.
void settleStart(ScreenState& s) {
  if (!s.scrollPending) {
    return;
  }
  s.scrollPending = false;
  std::uint8_t attribute = s.attribute;
  s.attribute = 0x07;
  for (int r = 1; r < 24; ++r) {
    std::copy_n(&s.at(r + 1, 1), kScreenColumns, &s.at(r, 1));
  }
  blankRow(s, 24);
  s.attribute = attribute;
  touch(s);
}

void newLine(ScreenState& s) {
  s.column = 1;
  if (s.row == 25) {
    s.row = s.windowBottom;
  }
  if (s.row == s.windowBottom) {
    scrollWindow(s);
  } else {
    ++s.row;
  }
}

bool inWindow(const ScreenState& s, int row) {
  return row >= s.windowTop && row <= s.windowBottom;
}

void echoToPrinter(Runtime& rt, const char* bytes, std::size_t size) {
  if (rt.platform.printer.write(bytes, size) < 0) {
    raiseFailure(kDeviceIoError);
  }
}

void putCell(ScreenState& s, std::uint8_t code) {
  if (s.column == 81) {
    newLine(s);
  }
  s.at(s.row, s.column) = Cell{code, s.attribute};
  ++s.column;
  touch(s);
}

void putCharacter(Runtime& rt, std::uint8_t code) {
  ScreenState& s = rt.screen;
  switch (code) {
    case 7:
      beepTerminal(rt);
      break;
    case 9:
      do {
        putCharacter(rt, ' ');
      } while ((s.column - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      newLine(s);
      break;
    case 11:
      s.row = s.windowTop;
      s.column = 1;
      break;
    case 12:
      for (int r = s.windowTop; r <= s.windowBottom; ++r) {
        blankRow(s, r);
      }
      touch(s);
      s.row = s.windowTop;
      s.column = 1;
      break;
    case 28:
      if (s.column < 80) {
        ++s.column;
      } else if (inWindow(s, s.row) && s.row != s.windowBottom) {
        s.column = 1;
        ++s.row;
      }
      break;
    case 29:
      if (s.column > 1) {
        --s.column;
      } else if (inWindow(s, s.row) && s.row != s.windowTop) {
        s.column = 80;
        --s.row;
      }
      break;
    case 30:
      if (inWindow(s, s.row) && s.row != s.windowTop) {
        --s.row;
      }
      break;
    case 31:
      if (inWindow(s, s.row) && s.row != s.windowBottom) {
        ++s.row;
      }
      break;
    default:
      putCell(s, code);
      break;
  }
  if (s.printerEcho) {
    char byte = static_cast<char>(code);
    echoToPrinter(rt, &byte, 1);
    if (code == 13) {
      echoToPrinter(rt, "\n", 1);
    }
  }
}

void emitRedirected(Runtime& rt, std::uint8_t code) {
  ScreenState& s = rt.screen;
  if (code == 0) {
    return;
  }
  if (code == 10 || code == 13) {
    s.pendingOutput += "\r\n";
  } else {
    s.pendingOutput += static_cast<char>(code);
  }
  if (code == 9) {
    s.streamColumn = ((s.streamColumn + 8) & 248) + 1;
  } else if (code >= 10 && code <= 13) {
    s.streamColumn = 1;
  } else {
    s.streamColumn = (s.streamColumn + 1) & 0xFF;
  }
  if (s.pendingOutput.size() >= kOutputBlock) {
    writePending(rt);
  }
}

bool allPrintable(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<std::uint8_t>(c) < 32; });
}

void printRedirected(Runtime& rt, std::string_view text) {
  ScreenState& s = rt.screen;
  if (!allPrintable(text)) {
    for (char c : text) {
      emitRedirected(rt, static_cast<std::uint8_t>(c));
    }
    return;
  }
  // Printable bytes go out unchanged, each counting one column.
  s.pendingOutput.append(text);
  s.streamColumn = static_cast<int>(
      (static_cast<std::size_t>(s.streamColumn) + text.size()) & 0xFF);
  if (s.pendingOutput.size() >= kOutputBlock) {
    writePending(rt);
  }
}

void printCharacters(Runtime& rt, std::string_view text) {
  ScreenState& s = rt.screen;
  if (s.redirected) {
    printRedirected(rt, text);
    return;
  }
  settleStart(s);
  int size = static_cast<int>(text.size());
  if (size > 0 && !s.printerEcho && s.column + size <= kScreenColumns + 1 &&
      allPrintable(text)) {
    // One block of cells: no wrap, no control code, nothing to echo.
    Cell* cell = &s.at(s.row, s.column);
    for (char c : text) {
      *cell++ = Cell{static_cast<std::uint8_t>(c), s.attribute};
    }
    s.column += size;
    touch(s);
  } else {
    for (char c : text) {
      putCharacter(rt, static_cast<std::uint8_t>(c));
    }
  }
  presentScreen(rt, false);
}

bool byteRange(std::optional<int> value) {
  return !value || (*value >= 0 && *value <= 255);
}

}  // namespace

void initScreen(Runtime& rt, int cursorRow, int cursorColumn) {
  ScreenState& s = rt.screen;
  s.row = cursorRow == 25 ? 24 : cursorRow;
  s.scrollPending = cursorRow == 25;
  s.column = cursorColumn;
}

void clearScreen(Runtime& rt) {
  ScreenState& s = rt.screen;
  settleStart(s);
  for (int r = s.windowTop; r <= s.windowBottom; ++r) {
    blankRow(s, r);
  }
  blankRow(s, 25);
  s.row = s.windowTop;
  s.column = 1;
  touch(s);
  presentScreen(rt, false);
}

void setColors(Runtime& rt, std::optional<int> foreground,
               std::optional<int> background) {
  if (!byteRange(foreground) || !byteRange(background) ||
      (foreground && *foreground > 31) || (background && *background > 15)) {
    raiseFailure(kIllegalFunctionCall);
  }
  ScreenState& s = rt.screen;
  settleStart(s);
  if (foreground) {
    s.foreground = *foreground;
  }
  if (background) {
    s.background = *background;
  }
  s.attribute = static_cast<std::uint8_t>(((s.background & 7) << 4) |
                                          (s.foreground & 15) |
                                          (s.foreground >= 16 ? 0x80 : 0));
}

void placeCursor(Runtime& rt, std::optional<int> row,
                 std::optional<int> column) {
  ScreenState& s = rt.screen;
  if (!byteRange(row) || !byteRange(column)) {
    raiseFailure(kIllegalFunctionCall);
  }
  int r = row.value_or(s.row);
  int c = column.value_or(s.column);
  if (row && (r < 1 || !(inWindow(s, r) || (r == 25 && s.windowBottom < 25)))) {
    raiseFailure(kIllegalFunctionCall);
  }
  if (column && (c < 1 || c > 80)) {
    raiseFailure(kIllegalFunctionCall);
  }
  settleStart(s);
  s.row = r;
  s.column = c;
}

namespace {

void captureLine(Runtime& rt, std::initializer_list<std::string_view> texts) {
  if (!rt.screen.capturing) {
    return;
  }
  for (std::string_view text : texts) {
    spoolBytes(rt, rt.record.report, text);
  }
  spoolBytes(rt, rt.record.report, "\r\n");
}

}  // namespace

void printText(Runtime& rt, std::string_view text) {
  ScreenState& s = rt.screen;
  if (s.capturing) {
    spoolBytes(rt, rt.record.report, text);
  }
  int column = s.redirected ? s.streamColumn : s.column;
  if (static_cast<int>(text.size()) > 81 - column && column > 1) {
    printCharacters(rt, "\r");
  }
  printCharacters(rt, text);
}

void printLine(Runtime& rt, std::string_view text) {
  printText(rt, text);
  if (rt.screen.capturing) {
    spoolBytes(rt, rt.record.report, "\r\n");
  }
  printCharacters(rt, "\r");
}

bool printLineRedirected(Runtime& rt,
                         std::initializer_list<std::string_view> texts) {
  ScreenState& s = rt.screen;
  if (!s.redirected) {
    return false;
  }
  for (std::string_view text : texts) {
    if (!allPrintable(text)) {
      return false;
    }
  }
  captureLine(rt, texts);
  // As printText() would: a text too long for the rest of the line starts
  // a line of its own.
  for (std::string_view text : texts) {
    if (static_cast<int>(text.size()) > 81 - s.streamColumn &&
        s.streamColumn > 1) {
      s.pendingOutput += "\r\n";
      s.streamColumn = 1;
    }
    s.pendingOutput.append(text);
    s.streamColumn = static_cast<int>(
        (static_cast<std::size_t>(s.streamColumn) + text.size()) & 0xFF);
  }
  s.pendingOutput += "\r\n";
  s.streamColumn = 1;
  if (s.pendingOutput.size() >= kOutputBlock) {
    writePending(rt);
  }
  return true;
}

bool printReportLine(Runtime& rt,
                     std::initializer_list<std::string_view> texts) {
  ScreenState& s = rt.screen;
  if (s.redirected) {
    return printLineRedirected(rt, texts);
  }
  std::size_t size = 0;
  bool plain = true;
  for (std::string_view text : texts) {
    size += text.size();
    plain = plain && allPrintable(text);
  }
  // At the window's last row, column 1, a line that fits is written there
  // and scrolled up: after a window's height of such lines nothing before
  // them shows.
  if (!plain || size > static_cast<std::size_t>(kScreenColumns) ||
      s.printerEcho || s.scrollPending || s.column != 1 ||
      s.row != s.windowBottom) {
    printHeldLines(rt);
    return false;
  }
  auto height = static_cast<std::size_t>(s.windowBottom - s.windowTop + 1);
  if (s.heldLines.size() != height) {
    s.heldLines.assign(height, std::string());
  }
  captureLine(rt, texts);
  std::string& line = s.heldLines[s.heldCount % height];
  line.clear();
  for (std::string_view text : texts) {
    line.append(text);
  }
  ++s.heldCount;
  // Drawn now, as the line printed would be drawn.
  const TerminalFront& f = rt.front;
  if (!f.everDrawn ||
      rt.platform.clock.monotonicMilliseconds() - f.lastDrawMs >=
          kDrawIntervalMs) {
    printHeldLines(rt);
  }
  return true;
}

void printHeldLines(Runtime& rt) {
  ScreenState& s = rt.screen;
  std::size_t count = s.heldCount;
  if (count == 0) {
    return;
  }
  s.heldCount = 0;
  std::size_t height = s.heldLines.size();
  for (std::size_t i = count > height ? count - height : 0; i < count; ++i) {
    printCharacters(rt, s.heldLines[i % height]);
    printCharacters(rt, "\r");
  }
}

void setTextWindow(Runtime& rt, int top, int bottom) {
  ScreenState& s = rt.screen;
  if (s.redirected) {
    return;
  }
  if (top < 1 || bottom < top || bottom > 25) {
    raiseFailure(kIllegalFunctionCall);
  }
  settleStart(s);
  s.windowTop = top;
  s.windowBottom = bottom;
  s.row = top;
  s.column = 1;
}

TempText characterText(Runtime& rt, int code) {
  if (code < 0 || code > 255) {
    raiseFailure(kIllegalFunctionCall);
  }
  return TempText(rt.text, std::string(1, static_cast<char>(code)));
}

TempText repeatCharacter(Runtime& rt, int count, std::string_view text) {
  if (text.empty() || count < 0) {
    raiseFailure(kIllegalFunctionCall);
  }
  return TempText(rt.text,
                  std::string(static_cast<std::size_t>(count), text.front()));
}

void presentScreen(Runtime& rt, bool force) {
  ScreenState& s = rt.screen;
  if (s.redirected && force) {
    writePending(rt);
  }
  drawOnTerminal(rt, force);
}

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

void prepareForReport(Runtime& rt) {
  presentScreen(rt, true);
  placeTerminalCursor(rt);
}

void endScreen(Runtime& rt) {
  ScreenState& s = rt.screen;
  presentScreen(rt, true);
  s.windowTop = 1;
  s.windowBottom = 24;
  bool drawn = rt.front.started;
  finishTerminal(rt);
  // What follows the run (its summary, the shell's prompt) goes below the
  // report instead of over it.
  if (drawn) {
    std::string below = belowFrameBytes();
    writeConsole(rt, below);
  }
}
