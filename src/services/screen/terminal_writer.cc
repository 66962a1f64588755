#include "services/screen/terminal_writer.h"

#include <algorithm>

namespace {

// The code page 437 glyphs as Unicode code points. The control codes have
// glyphs of their own too, so no code ever reaches the terminal as a
// control; 0 shows as a space.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8,
    0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4,
    0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192,
    0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C,
    0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035,
    0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E,
    0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050,
    0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059,
    0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5,
    0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF,
    0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED,
    0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC,
    0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D,
    0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C,
    0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1,
    0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265,
    0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Utf8Glyph {
  char bytes[3];
  std::uint8_t size;
};

constexpr Utf8Glyph encode(char16_t point) {
  if (point < 0x80) {
    return {{static_cast<char>(point), 0, 0}, 1};
  }
  if (point < 0x800) {
    return {{static_cast<char>(0xC0 | (point >> 6)),
             static_cast<char>(0x80 | (point & 0x3F)), 0},
            2};
  }
  return {{static_cast<char>(0xE0 | (point >> 12)),
           static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
           static_cast<char>(0x80 | (point & 0x3F))},
          3};
}

constexpr std::array<Utf8Glyph, 256> makeUtf8Table() {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t i = 0; i < 256; ++i) {
    table[i] = encode(kCp437[i]);
  }
  return table;
}

constexpr std::array<Utf8Glyph, 256> kUtf8 = makeUtf8Table();

// Nearest printable ASCII for each code: letters without their accents,
// lines as | - +, blocks and shades as #.
constexpr char kAscii[] =
    " oo****.#o#*****><|!PS_|^v><L-^v !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--%%!<>###|++++++|+++++"
    "++++-++++++++=+++++++++++++#####aBGpSsutFTOd8fen=+><()/~o..vn2# ";
static_assert(sizeof kAscii == 257);

// PC colour order (blue before red) to ANSI order (red before blue).
constexpr int kAnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& out, int n) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) {
    out += digits[--count];
  }
}

int foregroundSgr(int attribute) {
  int color = attribute & 15;
  return color < 8 ? 30 + kAnsiColor[color] : 90 + kAnsiColor[color - 8];
}

int backgroundSgr(int attribute) {
  return 40 + kAnsiColor[(attribute >> 4) & 7];
}

// Sets the terminal's colours to `attribute`, naming only what changed.
void sendAttribute(TerminalFront& f, int attribute) {
  if (attribute == f.attribute) {
    return;
  }
  std::string& out = f.out;
  out += "\x1b[";
  bool first = true;
  auto part = [&](int n) {
    if (!first) {
      out += ';';
    }
    first = false;
    appendNumber(out, n);
  };
  int old = f.attribute;
  if (old < 0) {
    part(0);
  }
  if (old < 0 || foregroundSgr(old) != foregroundSgr(attribute)) {
    part(foregroundSgr(attribute));
  }
  if (old < 0 || backgroundSgr(old) != backgroundSgr(attribute)) {
    part(backgroundSgr(attribute));
  }
  bool blink = (attribute & 0x80) != 0;
  if (old < 0 ? blink : blink != ((old & 0x80) != 0)) {
    part(blink ? 5 : 25);
  }
  out += 'm';
  f.attribute = attribute;
}

void moveCursor(TerminalFront& f, int row, int column) {
  if (f.cursorRow == row && f.cursorColumn == column) {
    return;
  }
  f.out += "\x1b[";
  appendNumber(f.out, row);
  f.out += ';';
  appendNumber(f.out, column);
  f.out += 'H';
  f.cursorRow = row;
  f.cursorColumn = column;
}

void sendGlyph(TerminalFront& f, std::uint8_t code) {
  if (f.utf8) {
    f.out += utf8Glyph(code);
  } else {
    f.out += asciiGlyph(code);
  }
}

void sendCell(TerminalFront& f, int row, int column, Cell cell) {
  moveCursor(f, row, column);
  sendAttribute(f, cell.attribute);
  sendGlyph(f, cell.code);
  // In the terminal's last column the cursor waits to wrap; where it is
  // then differs between terminals, so the next cell moves it explicitly.
  f.cursorColumn = column < f.columns ? column + 1 : 0;
  if (f.cursorColumn == 0) {
    f.cursorRow = 0;
  }
}

// The terminal's last cell is never written: with auto-wrap on, some
// terminals scroll as soon as it is filled.
bool isLastTerminalCell(const TerminalFront& f, int row, int column) {
  return row == f.rows && column == f.columns;
}

const Cell& cellAt(const CellGrid& cells, int row, int column) {
  return cells[static_cast<std::size_t>((row - 1) * kScreenColumns +
                                        (column - 1))];
}

bool handedOverHere(const ScreenState& s, const TerminalFront& f) {
  return f.handedOver && f.handedRow == s.row && f.handedColumn == s.column &&
         f.handedGeneration == s.generation;
}

}  // namespace

std::string_view utf8Glyph(std::uint8_t code) {
  const Utf8Glyph& glyph = kUtf8[code];
  return {glyph.bytes, glyph.size};
}

char asciiGlyph(std::uint8_t code) {
  return kAscii[code];
}

std::string_view presentBytes(const CellGrid& cells, TerminalFront& f,
                              TerminalSize size) {
  f.out.clear();
  if (!f.started) {
    f.out += "\x1b[?25l";
    f.started = true;
  }
  if (size.rows != f.rows || size.columns != f.columns) {
    f.rows = size.rows;
    f.columns = size.columns;
    f.valid = false;
  }
  int rows = std::min(kScreenRows, f.rows);
  int columns = std::min(kScreenColumns, f.columns);
  bool sent = false;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      Cell cell = cellAt(cells, r, c);
      Cell& shown =
          f.cells[static_cast<std::size_t>((r - 1) * kScreenColumns + c - 1)];
      if ((f.valid && cell == shown) || isLastTerminalCell(f, r, c)) {
        continue;
      }
      sendCell(f, r, c, cell);
      shown = cell;
      sent = true;
    }
  }
  if (sent) {
    f.handedOver = false;
  }
  f.valid = true;
  return f.out;
}

std::string_view cursorBytes(const ScreenState& s, TerminalFront& f) {
  f.out.clear();
  // Before any present the print position is not where the terminal's
  // cursor stands.
  if (!f.started || handedOverHere(s, f)) {
    return f.out;
  }
  int row = std::min(s.row, f.rows);
  if (s.column <= kScreenColumns) {
    moveCursor(f, row, std::min(s.column, f.columns));
  } else if (f.columns >= kScreenColumns && row == s.row &&
             !isLastTerminalCell(f, row, kScreenColumns)) {
    // The pending wrap: writing the row's last cell again leaves the
    // terminal's cursor waiting to wrap just as the print position does
    // (or right behind it on a wider terminal).
    f.cursorRow = 0;
    sendCell(f, row, kScreenColumns, cellAt(s.cells, row, kScreenColumns));
  } else {
    moveCursor(f, row, std::min(kScreenColumns, f.columns));
  }
  // The report shows in the colours of the printed text.
  sendAttribute(f, s.attribute);
  // The report's bytes move the cursor on from here.
  f.cursorRow = 0;
  f.cursorColumn = 0;
  f.handedOver = true;
  f.handedRow = s.row;
  f.handedColumn = s.column;
  f.handedGeneration = s.generation;
  return f.out;
}

std::string_view finishBytes(const ScreenState& s, TerminalFront& f) {
  f.out.clear();
  if (!f.started) {
    return f.out;
  }
  f.out += "\x1b[0m";
  f.attribute = -1;
  if (!handedOverHere(s, f)) {
    f.cursorRow = 0;
    moveCursor(f, std::min(s.row, f.rows),
               std::min({s.column, kScreenColumns, f.columns}));
  }
  f.out += "\x1b[?25h";
  f.started = false;
  return f.out;
}

void forgetTerminal(TerminalFront& f) {
  f.valid = false;
  f.started = false;
  f.handedOver = false;
  f.cursorRow = 0;
  f.cursorColumn = 0;
  f.attribute = -1;
}

std::string belowFrameBytes() {
  std::string out = "\x1b[";
  appendNumber(out, kScreenRows);
  // Below the frame the terminal may still show what was there before the
  // run: the lines that follow start on blank rows.
  out += ";1H\r\n\x1b[J";
  return out;
}
