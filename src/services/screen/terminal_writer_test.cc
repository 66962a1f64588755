/*
 * Checks the exact bytes that drawing the screen grid sends to a terminal: cursor moves, colour
 * escapes and glyphs. The fixture joins a fake platform, which collects console output and
 * supplies the clock and terminal size, to a runtime whose screen the tests change directly or
 * through the print calls. A typical test changes cells, draws, then takes the bytes, which
 * empties the buffer for the next check. Expected strings build on the cursor position and colours
 * left by earlier draws, so the order of steps within a test matters.
 */
#include "services/screen/terminal_writer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "services/runtime/runtime.h"
#include "services/screen/console_output.h"
#include "services/screen/screen.h"
#include "testing/fake_platform.h"

namespace {

class TerminalWriterTest : public ::testing::Test {
 protected:
  TerminalWriterTest() { fake.terminal.console = true; }

  void setCell(int row, int column, std::uint8_t code, std::uint8_t attribute) {
    rt.screen.at(row, column) = Cell{code, attribute};
    // The cell is written without the print calls, so the generation is raised by hand.
    ++rt.screen.generation;
  }
  // What the writer sent since the last call.
  std::string sent() {
    std::string out = std::move(fake.terminal.consoleBytes);
    // A moved-from string has no specified content, so it is emptied explicitly.
    fake.terminal.consoleBytes.clear();
    return out;
  }
  // A first full draw of the blank grid, so later draws show only changes.
  void drawBlank() {
    drawOnTerminal(rt, true);
    sent();
  }

  // Declared before the runtime, which is built from it and must be destroyed first.
  FakePlatform fake;
  Runtime rt{fake.platform};
};

TEST_F(TerminalWriterTest, FirstDrawHidesTheCursorAndSendsEveryCell) {
  drawOnTerminal(rt, true);
  std::string out = sent();
  std::string expected = "\x1b[?25l\x1b[1;1H\x1b[0;37;40m";
  // Each row after the first needs a move: the last column leaves the
  // terminal waiting to wrap.
  expected += std::string(80, ' ');
  for (int r = 2; r <= 25; ++r) {
    expected += "\x1b[" + std::to_string(r) + ";1H";
    // Row 25 gets 79 blanks: the terminal's own bottom-right cell is left out, since writing there
    // can make a terminal scroll.
    expected += std::string(r == 25 ? 79 : 80, ' ');
  }
  EXPECT_EQ(out, expected);

  drawOnTerminal(rt, true);
  EXPECT_EQ(sent(), "") << "nothing changed";
}

TEST_F(TerminalWriterTest, SendsOnlyChangedCellsWithFewestEscapes) {
  drawBlank();
  setCell(1, 1, 'A', 0x07);
  setCell(1, 2, 'B', 0x07);
  setCell(3, 5, 'C', 0x1F);
  drawOnTerminal(rt, true);
  // A and B are neighbours in the colours already set, so one move serves both. C needs a move and
  // 0x1F, bright white (97) on blue (44).
  EXPECT_EQ(sent(), "\x1b[1;1HAB\x1b[3;5H\x1b[97;44mC");

  // The cursor stands behind the last cell sent and the colours stay set.
  setCell(3, 6, 'D', 0x1F);
  drawOnTerminal(rt, true);
  EXPECT_EQ(sent(), "D");

  // 0x9F is 0x1F plus the blink bit, so only 5 is sent. 0x1E then changes the foreground to yellow
  // (93) and ends the blinking (25).
  setCell(3, 7, 'E', 0x9F);
  setCell(3, 8, 'F', 0x1E);
  drawOnTerminal(rt, true);
  EXPECT_EQ(sent(), "\x1b[5mE\x1b[93;25mF");
}

TEST_F(TerminalWriterTest, PcColoursOnAnsiColours) {
  struct Case {
    std::uint8_t attribute;
    const char* sgr;  ///< from light grey on black
  };
  // PC and ANSI colours swap the red and blue bits: PC 1 is ANSI 4. In 0xCE the low four bits, E,
  // give 93, the next three, 4, give 41, and the top bit gives 5.
  const Case kCases[] = {
      {0x00, "\x1b[30m"},      {0x01, "\x1b[34m"}, {0x02, "\x1b[32m"},
      {0x03, "\x1b[36m"},      {0x04, "\x1b[31m"}, {0x05, "\x1b[35m"},
      {0x06, "\x1b[33m"},      {0x08, "\x1b[90m"}, {0x09, "\x1b[94m"},
      {0x0A, "\x1b[92m"},      {0x0B, "\x1b[96m"}, {0x0C, "\x1b[91m"},
      {0x0D, "\x1b[95m"},      {0x0E, "\x1b[93m"}, {0x0F, "\x1b[97m"},
      {0x17, "\x1b[44m"},      {0x27, "\x1b[42m"}, {0x37, "\x1b[46m"},
      {0x47, "\x1b[41m"},      {0x57, "\x1b[45m"}, {0x67, "\x1b[43m"},
      {0x77, "\x1b[47m"},      {0x87, "\x1b[5m"},  {0x19, "\x1b[94;44m"},
      {0xCE, "\x1b[93;41;5m"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    // A fresh platform and runtime make each case start from light grey on black, whatever colours
    // the case before it set.
    FakePlatform platform;
    platform.terminal.console = true;
    Runtime run(platform.platform);
    drawOnTerminal(run, true);
    platform.terminal.consoleBytes.clear();
    run.screen.at(2, 2) = Cell{'x', c.attribute};
    ++run.screen.generation;
    drawOnTerminal(run, true);
    EXPECT_EQ(platform.terminal.consoleBytes,
              std::string("\x1b[2;2H") + c.sgr + "x");
  }
}

TEST(Cp437GlyphTest, SpotChecks) {
  struct Case {
    // An int, so that the trace prints a number and not a character.
    int code;
    const char* utf8;
    char ascii;
  };
  const Case kCases[] = {
      {0, " ", ' '},        {1, "\u263A", 'o'},   {7, "\u2022", '.'},
      {13, "\u266A", '*'},  {27, "\u2190", '<'},  {'A', "A", 'A'},
      {127, "\u2302", '^'}, {155, "\u00A2", 'c'}, {178, "\u2593", '#'},
      {179, "\u2502", '|'}, {196, "\u2500", '-'}, {201, "\u2554", '+'},
      {219, "\u2588", '#'}, {225, "\u00DF", 'B'}, {255, "\u00A0", ' '},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(utf8Glyph(static_cast<std::uint8_t>(c.code)), c.utf8);
    EXPECT_EQ(asciiGlyph(static_cast<std::uint8_t>(c.code)), c.ascii);
  }
}

TEST(Cp437GlyphTest, EveryCodeIsAGlyphNeverAControl) {
  std::set<std::string> seen;
  // An int counter, because an eight-bit one would wrap after 255 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    std::string_view glyph = utf8Glyph(static_cast<std::uint8_t>(code));
    ASSERT_FALSE(glyph.empty());
    auto lead = static_cast<unsigned char>(glyph[0]);
    EXPECT_TRUE(lead >= 0x20 && lead != 0x7F) << "no C0 control or DEL";
    if (glyph.size() == 2) {
      // Joins five bits of the lead byte and six of the next: C2 A2 gives 2 * 64 + 0x22 = 0xA2.
      unsigned point =
          (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(glyph[1]) & 0x3Fu);
      EXPECT_GE(point, 0xA0u) << "no C1 control";
    }
    // Code 0 is drawn as a plain space, the glyph of code 32, so it is left out of the
    // distinctness check.
    if (code != 0) {
      EXPECT_TRUE(seen.insert(std::string(glyph)).second) << "distinct";
    }
    char ascii = asciiGlyph(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F);
  }
}

TEST_F(TerminalWriterTest, HostileBytesBecomeGlyphs) {
  drawBlank();
  const std::uint8_t kHostile[] = {0x1B, '[', '2',  'J',  0x07, 0x9B,
                                   0x7F, 0,   0x0D, 0x0A, 0x08};
  int column = 1;
  for (std::uint8_t code : kHostile) {
    setCell(1, column++, code, 0x07);
  }
  drawOnTerminal(rt, true);
  EXPECT_EQ(sent(), "\x1b[1;1H\u2190[2J\u2022\u00A2\u2302 \u266A\u25D9\u25D8");

  fake.terminal.utf8 = false;
  // The cells have not changed since the last draw, so they must be asked for again to appear in
  // ASCII.
  redrawTerminal(rt);
  drawOnTerminal(rt, true);
  std::string ascii = sent();
  EXPECT_NE(ascii.find("\x1b[1;1H\x1b[0;37;40m<[2J.c^ *##"), std::string::npos);
}

// Applies the cursor moves of `bytes` and returns each cell a glyph was
// written to; one byte per glyph (ASCII stand-ins).
std::vector<std::pair<int, int>> placements(const std::string& bytes) {
  std::vector<std::pair<int, int>> out;
  int row = 1, column = 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b') {
      // Starts behind the escape and its bracket and stops at the final letter. Every sequence in
      // the input must end in one of these letters; of them only H moves the tracked position.
      std::size_t end = bytes.find_first_of("HmlhJK", i + 2);
      if (bytes[end] == 'H') {
        std::sscanf(bytes.c_str() + i + 2, "%d;%d", &row, &column);
      }
      i = end;
      continue;
    }
    // The column is not wrapped at the right edge, so text running on without a move would be
    // recorded at column 81 and beyond.
    out.emplace_back(row, column++);
  }
  return out;
}

TEST_F(TerminalWriterTest, TerminalSizesShowTheGridTopLeft) {
  struct Case {
    int rows;
    int columns;
  };
  const Case kCases[] = {{25, 80},  {10, 40}, {40, 100},
                         {25, 100}, {30, 80}, {24, 80}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
    FakePlatform platform;
    platform.terminal.console = true;
    // ASCII output gives one byte per glyph, which placements() relies on.
    platform.terminal.utf8 = false;
    platform.terminal.consoleGrid = {c.rows, c.columns};
    Runtime run(platform.platform);
    drawOnTerminal(run, true);

    std::set<std::pair<int, int>> expected;
    for (int r = 1; r <= std::min(25, c.rows); ++r) {
      for (int col = 1; col <= std::min(80, c.columns); ++col) {
        // Only the terminal's own corner is skipped, so 24x80 expects 1919 cells, while 25x100
        // expects all 2000 because its corner lies outside the grid.
        if (r != c.rows || col != c.columns) {
          expected.insert({r, col});
        }
      }
    }
    auto written = placements(platform.terminal.consoleBytes);
    std::set<std::pair<int, int>> cells(written.begin(), written.end());
    EXPECT_EQ(cells, expected);
    // The set hides repeats, so the count is compared as well.
    EXPECT_EQ(written.size(), expected.size()) << "each cell once";
  }
}

TEST_F(TerminalWriterTest, ThrottledUnlessForced) {
  drawBlank();  // at time 0
  setCell(1, 1, 'a', 0x07);
  drawOnTerminal(rt, false);
  EXPECT_EQ(sent(), "") << "too soon";
  // One millisecond short of the interval, to pin the exact boundary.
  fake.clock.monotonic += kDrawIntervalMs - 1;
  drawOnTerminal(rt, false);
  EXPECT_EQ(sent(), "");
  fake.clock.monotonic += 1;
  drawOnTerminal(rt, false);
  EXPECT_EQ(sent(), "\x1b[1;1Ha");

  // The clock has not moved since the last draw, so this change is held back until forced. It then
  // needs no move, as the cursor already stands behind the "a".
  setCell(1, 2, 'b', 0x07);
  drawOnTerminal(rt, false);
  EXPECT_EQ(sent(), "");
  drawOnTerminal(rt, true);
  EXPECT_EQ(sent(), "b") << "forced draws are never held back";
}

TEST_F(TerminalWriterTest, PrintingDrawsThroughTheThrottle) {
  // Time passes with each clock reading, so draws can fall due while lines are being printed.
  fake.clock.tickHundredths = 1;  // 10 ms a reading
  clearScreen(rt);
  EXPECT_FALSE(sent().empty()) << "the first draw is never held back";
  std::string line(10, 'x');
  for (int i = 0; i < 10; ++i) {
    printLine(rt, line);
  }
  std::string during = sent();
  presentScreen(rt, true);
  std::string rest = sent();
  // Some lines were drawn on the way, the rest when forced; together each
  // cell once.
  std::size_t glyphs = 0;
  for (const auto& [r, c] : placements(during + rest)) {
    (void)r;
    (void)c;
    ++glyphs;
  }
  EXPECT_FALSE(during.empty());
  // Ten lines of ten glyphs; the blank rest of each row is unchanged and not sent.
  EXPECT_EQ(glyphs, 100u);
}

TEST_F(TerminalWriterTest, NothingWithoutAConsole) {
  fake.terminal.console = false;
  clearScreen(rt);
  printLine(rt, "abc");
  presentScreen(rt, true);
  placeTerminalCursor(rt);
  finishTerminal(rt);
  printText(rt, "\a");
  EXPECT_EQ(fake.terminal.consoleBytes, "");
}

TEST_F(TerminalWriterTest, BeepIsTheTerminalBell) {
  clearScreen(rt);
  sent();
  // A printed bell goes out as the control byte itself, whereas a cell holding 0x07 is drawn as a
  // glyph.
  printText(rt, "\a");
  EXPECT_EQ(sent(), "\a");
}

TEST_F(TerminalWriterTest, EndShowsTheCursorAtThePrintPosition) {
  clearScreen(rt);
  setColors(rt, 15, 1);
  placeCursor(rt, 14, 3);
  sent();
  finishTerminal(rt);
  EXPECT_EQ(sent(), "\x1b[0m\x1b[14;3H\x1b[?25h");
  finishTerminal(rt);
  EXPECT_EQ(sent(), "") << "only once";
}

TEST_F(TerminalWriterTest, ReportContinuesFromThePrintPosition) {
  clearScreen(rt);
  setColors(rt, 15, 1);
  printText(rt, "abc");
  presentScreen(rt, true);
  sent();
  prepareForReport(rt);
  EXPECT_EQ(sent(), "") << "the cursor already stands behind the text";

  setColors(rt, 14, 1);
  placeCursor(rt, 5, 10);
  prepareForReport(rt);
  // The background is still blue from before, so only the yellow foreground is sent.
  EXPECT_EQ(sent(), "\x1b[5;10H\x1b[93m");
  // The report's bytes moved the cursor on: a second preparation leaves it
  // where the report left it, and the end shows it on a fresh row below the
  // frame.
  prepareForReport(rt);
  EXPECT_EQ(sent(), "");
  endScreen(rt);
  EXPECT_EQ(sent(), "\x1b[0m\x1b[?25h\x1b[25;1H\r\n\x1b[J");
}

TEST_F(TerminalWriterTest, ReportAfterAFullRowWaitsToWrapLikeThePrintPosition) {
  clearScreen(rt);
  printText(rt, std::string(79, '-') + "z");
  presentScreen(rt, true);
  sent();
  ASSERT_EQ(rt.screen.column, 81);

  placeTerminalCursor(rt);
  // There is no column 81 to move to, so the last glyph is written again at column 80, which
  // leaves the terminal waiting to wrap.
  EXPECT_EQ(sent(), "\x1b[1;80Hz");
}

// The terminal is the user's then: not even the cursor is hidden.
TEST_F(TerminalWriterTest, RedirectedReportLeavesTheConsoleAlone) {
  // Set before the first screen call, as clearing would otherwise already draw; the fixture's
  // console stays on.
  rt.screen.redirected = true;
  clearScreen(rt);
  setColors(rt, 15, 1);
  placeCursor(rt, 5, 10);
  presentScreen(rt, true);
  placeTerminalCursor(rt);
  redrawTerminal(rt);
  presentScreen(rt, true);
  endScreen(rt);
  EXPECT_EQ(sent(), "");
}

TEST_F(TerminalWriterTest, RedrawSendsEverythingAgain) {
  clearScreen(rt);
  std::string first = sent();
  redrawTerminal(rt);
  drawOnTerminal(rt, true);
  EXPECT_EQ(sent(), first);
}

TEST_F(TerminalWriterTest, ResizeRedrawsEverything) {
  clearScreen(rt);
  sent();
  fake.terminal.consoleGrid = {30, 90};
  drawOnTerminal(rt, true);
  std::string second = sent();
  // All 25 * 80 cells are sent, the last one included, because the larger terminal's corner is
  // elsewhere.
  EXPECT_EQ(placements(second).size(), 2000u);
}

// The writer keeps no state of its own (no statics, no run): what it sends
// follows from the cells, the front copy and the size alone.
TEST(PresentBytesTest, FollowsFromTheCellsTheFrontAndTheSize) {
  CellGrid cells{};
  cells[0] = Cell{'A', 0x1F};
  TerminalFront first;
  first.utf8 = true;
  // Copied before the first call, because presentBytes records in the front what it has sent.
  TerminalFront second = first;
  std::string once(presentBytes(cells, first, {25, 80}));
  EXPECT_EQ(std::string(presentBytes(cells, second, {25, 80})), once);
  EXPECT_EQ(presentBytes(cells, first, {25, 80}), "") << "nothing changed";

  // Another size: what the terminal shows is unknown, so every cell goes.
  std::string resized(presentBytes(cells, first, {30, 100}));
  EXPECT_EQ(resized.find("\x1b[?25l"), std::string::npos) << "hidden once";
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(resized.rfind("\x1b[1;1H\x1b[97;44mA", 0), 0u) << resized;
  EXPECT_NE(resized.find("\x1b[25;1H"), std::string::npos) << "to the last row";
}

// Lines written after the run start below the last row, at its first
// column, whatever the run left the cursor on, on rows blanked.
TEST(BelowFrameBytesTest, AFreshLineUnderTheLastRow) {
  // On a 25-row terminal the line feed scrolls the frame up; on a taller one it steps to row 26.
  EXPECT_EQ(belowFrameBytes(), "\x1b[25;1H\r\n\x1b[J");
}

}  // namespace
