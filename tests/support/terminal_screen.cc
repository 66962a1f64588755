/*
 * Replays terminal output into a grid of cells. feed walks the bytes once, passing control
 * sequences to control, which hands colours to select, and glyphs to put, which stores them in the
 * current colours and advances the cursor. Cells lie row after row in one array, while rows and
 * columns count from 1. Cursor, colours and a pending wrap carry over between feeds, and input
 * that isn't understood is recorded in `unexpected`.
 */
#include "tests/support/terminal_screen.h"

#include <cstdlib>
#include <map>

#include "services/screen/terminal_writer.h"

namespace {

// ANSI colour order to PC order: the swap is its own inverse.
constexpr int kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// UTF-8 glyph -> code page 437 code; a space is code 32.
const std::map<std::string, int>& glyphCodes() {
  static const std::map<std::string, int> codes = [] {
    std::map<std::string, int> out;
    // Counting down lets the lowest code win when several share a glyph, since later entries
    // overwrite earlier ones. Code 0 is left out.
    for (int code = 255; code >= 1; --code) {
      out[std::string(utf8Glyph(static_cast<std::uint8_t>(code)))] = code;
    }
    return out;
  }();
  return codes;
}

// The lead byte's high bits give the length: 0xE2 starts a glyph of 3 bytes. A continuation byte
// or an invalid lead gives 0.
std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    return 4;
  }
  return 0;
}

}  // namespace

TerminalScreen::TerminalScreen(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      cells_(static_cast<std::size_t>(rows * columns)) {}

const ShownCell& TerminalScreen::at(int row, int column) const {
  // With 80 columns, row 2, column 1 is index 80. Nothing checks the range, so both must lie on
  // the screen.
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
}

std::string TerminalScreen::rowText(int row, int columns) const {
  std::string out;
  for (int c = 1; c <= columns; ++c) {
    int code = at(row, c).code;
    out += code < 0 ? '?' : static_cast<char>(code);
  }
  return out;
}

void TerminalScreen::lineFeed() {
  if (cursorRow < rows_) {
    ++cursorRow;
    return;
  }
  // On the last row the cursor stays and the text moves: the top row is dropped and resize adds an
  // unwritten one, code -1, at the bottom.
  ++scrolls;
  cells_.erase(cells_.begin(), cells_.begin() + columns_);
  cells_.resize(static_cast<std::size_t>(rows_ * columns_));
}

void TerminalScreen::put(int code) {
  // The wrap is put off until the next glyph, so filling the bottom right cell doesn't scroll by
  // itself. A cursor move, CR, LF or erase in between cancels it.
  if (wrapPending_) {
    wrapPending_ = false;
    cursorColumn = 1;
    lineFeed();
  }
  ShownCell& cell = cells_[static_cast<std::size_t>((cursorRow - 1) * columns_ +
                                                    cursorColumn - 1)];
  cell = {code, foreground, background, blink};
  if (cursorColumn == columns_) {
    wrapPending_ = true;
  } else {
    ++cursorColumn;
  }
}

void TerminalScreen::select(std::string_view parameters) {
  std::string list(parameters);
  if (list.empty()) {
    list = "0";
  }
  std::size_t start = 0;
  // The `<=` lets an empty parameter after a trailing semicolon count as 0: "31;" sets a colour
  // and then resets it.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) {
      end = list.size();
    }
    int n = std::atoi(list.substr(start, end - start).c_str());
    if (n == 0) {
      foreground = background = -1;
      blink = false;
    } else if (n == 5) {
      blink = true;
    } else if (n == 25) {
      blink = false;
    } else if (n >= 30 && n <= 37) {
      // SGR 31 is ANSI 1, which becomes PC colour 4; the bright form, 91, becomes 12.
      foreground = kPcColor[n - 30];
    } else if (n >= 90 && n <= 97) {
      foreground = 8 + kPcColor[n - 90];
    } else if (n >= 40 && n <= 47) {
      background = kPcColor[n - 40];
    } else if (n >= 100 && n <= 107) {
      background = 8 + kPcColor[n - 100];
    } else {
      unexpected.push_back("SGR " + std::to_string(n));
    }
    start = end + 1;
  }
}

void TerminalScreen::control(std::string_view parameters, char final) {
  if (final == 'H' || final == 'f') {
    int row = 1, column = 1;
    std::string list(parameters);
    std::size_t semicolon = list.find(';');
    if (!list.empty()) {
      row = std::atoi(list.c_str());
    }
    if (semicolon != std::string::npos) {
      column = std::atoi(list.c_str() + semicolon + 1);
    }
    // Missing or zero values become 1 and large ones stop at the edge: on 25 rows, "99;0" goes to
    // row 25, column 1.
    cursorRow = std::min(std::max(row, 1), rows_);
    cursorColumn = std::min(std::max(column, 1), columns_);
    wrapPending_ = false;
  } else if (final == 'm') {
    select(parameters);
  } else if (final == 'K' && (parameters.empty() || parameters == "0")) {
    // Erased to the end of the line: blanks in the current colours.
    for (int c = cursorColumn; c <= columns_; ++c) {
      cells_[static_cast<std::size_t>((cursorRow - 1) * columns_ + c - 1)] = {
          ' ', foreground, background, false};
    }
    wrapPending_ = false;
  } else if (final == 'J' && (parameters.empty() || parameters == "0")) {
    // Erased to the end of the screen.
    for (auto at = static_cast<std::size_t>((cursorRow - 1) * columns_ +
                                            cursorColumn - 1);
         at < cells_.size(); ++at) {
      cells_[at] = {' ', foreground, background, false};
    }
    wrapPending_ = false;
  } else if (parameters == "?25" && (final == 'l' || final == 'h')) {
    cursorVisible = final == 'h';
  } else {
    unexpected.push_back("CSI " + std::string(parameters) + final);
  }
}

void TerminalScreen::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1B) {
      if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
        // The first byte from 0x40 to 0x7E ends the sequence: "2;5H" after the bracket gives
        // parameters "2;5" and final 'H'.
        std::size_t end = i + 2;
        while (end < bytes.size() &&
               (static_cast<unsigned char>(bytes[end]) < 0x40 ||
                static_cast<unsigned char>(bytes[end]) > 0x7E)) {
          ++end;
        }
        // Nothing is kept for the next call, so a sequence split between two feeds isn't joined;
        // pass output in whole sequences.
        if (end == bytes.size()) {
          unexpected.push_back("unfinished CSI");
          return;
        }
        control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
      } else {
        unexpected.push_back("ESC " + std::string(bytes.substr(i + 1, 1)));
        i += 2;
      }
      continue;
    }
    if (byte == '\r') {
      cursorColumn = 1;
      wrapPending_ = false;
      ++i;
      continue;
    }
    // A line feed keeps the column; only a carriage return goes back to column 1.
    if (byte == '\n') {
      wrapPending_ = false;
      lineFeed();
      ++i;
      continue;
    }
    if (byte == 0x07) {
      ++bells;
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      unexpected.push_back("control " + std::to_string(byte));
      ++i;
      continue;
    }
    std::size_t length = utf8Length(byte);
    auto found = length == 0 || i + length > bytes.size()
                     ? glyphCodes().end()
                     : glyphCodes().find(std::string(bytes.substr(i, length)));
    // A broken glyph, or one outside the code page, is skipped one byte at a time, so reading
    // picks up again at the next valid glyph.
    if (found == glyphCodes().end()) {
      unexpected.push_back("byte " + std::to_string(byte));
      ++i;
      continue;
    }
    put(found->second);
    i += length;
  }
}
