/*
 * Prints text onto the grid of cells or, when standard output is redirected, into the byte stream.
 * printText() decides on a line break first, then printCharacters() picks the path and, on the
 * grid, ends with an unforced draw. Printing, clearing and the setters call settleStart() before
 * they change anything, so a scroll left pending by initScreen() comes first. Report lines may be
 * held in a ring of which only the last are printed, so printHeldLines() has to run before other
 * printing. While capturing is set, printed text also goes to the run record's report.
 */
#include "services/screen/screen.h"

#include <algorithm>

#include "services/files/run_spill.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "services/screen/console_output.h"
#include "services/screen/redirected_output.h"
#include "services/screen/screen_cells.h"
#include "services/screen/terminal_writer.h"

namespace {

void echoToPrinter(Runtime& rt, const char* bytes, std::size_t size) {
  if (rt.platform.printer.write(bytes, size) < 0) {
    raiseFailure(kDeviceIoError);
  }
}

void putCharacter(Runtime& rt, std::uint8_t code) {
  ScreenState& s = rt.screen;
  switch (code) {
    case 7:
      beepTerminal(rt);
      break;
    case 9:
      // The first space is printed before the test, so a tab at column 9 runs on to 17 instead of
      // staying put.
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
      markChanged(s);
      s.row = s.windowTop;
      s.column = 1;
      break;
    // Codes 28 to 31 move the print position without changing cells, and stop at the window's edge
    // instead of scrolling. From row 5, column 80, code 28 goes to row 6, column 1, unless row 5
    // is the window's last.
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

void printCharacters(Runtime& rt, std::string_view text) {
  ScreenState& s = rt.screen;
  if (s.redirected) {
    printRedirected(rt, text);
    return;
  }
  settleStart(s);
  int size = static_cast<int>(text.size());
  // Ten characters at column 71 still fit and leave column 81, the pending wrap; from there the
  // next text takes the slow path, where putCell() wraps.
  if (size > 0 && !s.printerEcho && s.column + size <= kScreenColumns + 1 &&
      printableOnly(text)) {
    // One block of cells: no wrap, no control code, nothing to echo.
    Cell* cell = &s.at(s.row, s.column);
    for (char c : text) {
      *cell++ = Cell{static_cast<std::uint8_t>(c), s.attribute};
    }
    s.column += size;
    markChanged(s);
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
  // Row 25 lies below the default window, so printing starts on row 24 and the flag has
  // settleStart() shift the rows up first.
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
  markChanged(s);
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
  // Foreground 17 on background 1 gives 0x10 | 0x01 | 0x80 = 0x91; background 8 loses its top bit
  // and counts as 0.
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
  // Only given values are checked; an omitted one keeps the current value, so a call with just a
  // row leaves a pending wrap at column 81 standing.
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
  // Column 75 has room for 6 bytes, and a seventh moves the whole text to a new line. This break
  // is not captured: the report took the text alone.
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
  // The texts are all tested before one is captured or appended, so a false return leaves the
  // caller free to print them another way.
  for (std::string_view text : texts) {
    if (!printableOnly(text)) {
      return false;
    }
  }
  captureLine(rt, texts);
  appendRedirectedLine(rt, texts);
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
    plain = plain && printableOnly(text);
  }
  // At the window's last row, column 1, a line that fits is written there
  // and scrolled up: after a window's height of such lines nothing before
  // them shows.
  if (!plain || size > static_cast<std::size_t>(kScreenColumns) ||
      s.printerEcho || s.scrollPending || s.column != 1 ||
      s.row != s.windowBottom) {
    // After false the caller prints this line itself, so the older held lines have to reach the
    // cells first to keep the order.
    printHeldLines(rt);
    return false;
  }
  auto height = static_cast<std::size_t>(s.windowBottom - s.windowTop + 1);
  if (s.heldLines.size() != height) {
    s.heldLines.assign(height, std::string());
  }
  captureLine(rt, texts);
  // Slots are reused in turn: with a height of 24, the 25th line finds heldCount at 24 and
  // overwrites slot 0, the oldest.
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
  // Starts at the oldest line still in the ring: 30 lines at height 24 begin with i = 6 and end
  // with i = 29 in slot 5.
  for (std::size_t i = count > height ? count - height : 0; i < count; ++i) {
    printCharacters(rt, s.heldLines[i % height]);
    printCharacters(rt, "\r");
  }
}

void setTextWindow(Runtime& rt, int top, int bottom) {
  ScreenState& s = rt.screen;
  // Redirected, the bounds are not even checked, so bad ones raise nothing.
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

// Only the first byte of the text is used; a count of 0 gives an empty text.
TempText repeatCharacter(Runtime& rt, int count, std::string_view text) {
  if (text.empty() || count < 0) {
    raiseFailure(kIllegalFunctionCall);
  }
  return TempText(rt.text,
                  std::string(static_cast<std::size_t>(count), text.front()));
}

void presentScreen(Runtime& rt, bool force) {
  ScreenState& s = rt.screen;
  // An unforced call leaves the bytes waiting, so many short prints become one large write.
  if (s.redirected && force) {
    writeRedirected(rt);
  }
  drawOnTerminal(rt, force);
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
  // Read before finishTerminal(), which works with the same rt.front, so the test below sees the
  // state the drawing left.
  bool drawn = rt.front.started;
  finishTerminal(rt);
  // What follows the run (its summary, the shell's prompt) goes below the
  // report instead of over it.
  if (drawn) {
    moveBelowFrame(rt);
  }
}
