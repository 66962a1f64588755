// Printing on the screen's grid: the fit rule and wrapping, tab stops,
// control codes within the window, arguments refused, the cursor, window and
// colours, and the start on row 25.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/screen_frame.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "services/screen/screen.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/screen_fixture.h"

namespace {

// A full row of spaces. rowText gives a row with its trailing spaces, so a blank row compares
// equal to this and not to an empty string.
const std::string kBlank(80, ' ');

// A piece is measured against the columns left on the row before any of it is drawn. From column
// 71 a piece of 13 would need column 83, so it starts row 2 and ends at column 14, while a piece
// of 10 fills the row exactly. Column 81 stands for the pending wrap: the row is full, but the
// next row is entered only when something more is printed. A text longer than a row that starts at
// column 1 is not moved; it is split, 100 characters giving 80 and 20.
TEST_F(ScreenTest, PiecesFollowTheFitRuleAndWrap) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  ///< printText each; "\n" is printLine("")
    std::vector<std::string> rows;    ///< expected rows 1, 2, ... (trimmed)
    std::pair<int, int> end;
  };
  const std::string a70(70, 'a'), b13(13, 'b'), c100(100, 'c'), d80(80, 'd');
  const Case kCases[] = {
      {"a piece that does not fit starts a row",
       {a70, b13},
       {a70, b13},
       {2, 14}},
      {"a piece that fits stays",
       {a70, "0123456789"},
       {a70 + "0123456789"},
       {1, 81}},
      {"a long text continues on the next row",
       {c100},
       {c100.substr(0, 80), c100.substr(80)},
       {2, 21}},
      {"an exact row and its line end take one row",
       {d80, "\n", "x"},
       {d80, "x"},
       {2, 2}},
      {"the pending wrap moves the next character",
       {d80, "y"},
       {d80, "y"},
       {2, 2}},
      {"the full row leaves no column for any text",
       {"z", d80.substr(1), "w"},
       {"z" + d80.substr(1), "w"},
       {2, 2}},
      {"an empty text does nothing", {"ab", "", "c"}, {"abc"}, {1, 4}},
      {"an empty line only ends the line",
       {"ab", "\n", "\n", "c"},
       {"ab", "", "c"},
       {3, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The cases share the fixture's runtime, so the cells and position of the previous case must
    // go before the next one starts.
    rt.screen = ScreenState{};
    start();
    for (const std::string& piece : c.pieces) {
      // The marker stands for a call of printLine with no text, so the line end under test does
      // not come from a newline byte inside a printed text.
      if (piece == "\n") {
        printLine(rt, "");
      } else {
        printText(rt, piece);
      }
    }
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      // Pads to the full width, so stray characters after the expected text fail too. An expected
      // row must not be longer than 80, or the unsigned subtraction wraps to a huge count.
      std::string expected =
          c.rows[i] + std::string(80 - c.rows[i].size(), ' ');
      EXPECT_EQ(rowText(static_cast<int>(i) + 1), expected) << "row " << i + 1;
    }
    // The row after the last expected one must be untouched, which catches a line end or a wrap
    // made once too often.
    EXPECT_EQ(rowText(static_cast<int>(c.rows.size()) + 1), kBlank);
    EXPECT_EQ(position(), c.end);
  }
}

// A tab writes spaces up to the next stop, at columns 9, 17 and so on: from column 8 that is one
// space, from column 9 it is eight. From column 80 the single space fills the row and leaves the
// wrap pending at 81.
TEST_F(ScreenTest, TabStopsEveryEightColumns) {
  struct Case {
    int column;
    std::pair<int, int> end;
    int spaces;
  };
  const Case kCases[] = {
      {1, {1, 9}, 8}, {8, {1, 9}, 1}, {9, {1, 17}, 8}, {80, {1, 81}, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.column);
    rt.screen = ScreenState{};
    start();
    // Marks the first and the last cell the tab has to cover, so the test fails if the tab merely
    // moves the position. For one-space tabs both marks are the same cell.
    rt.screen.at(1, c.column) = Cell{'#', 0x07};
    rt.screen.at(1, c.column + c.spaces - 1) = Cell{'#', 0x07};
    placeCursor(rt, 1, c.column);
    // Bright white on blue makes attribute 0x1F, which tells the tab's own spaces from cells that
    // were blank before in 0x07.
    setColors(rt, 15, 1);
    printText(rt, "\t");
    EXPECT_EQ(position(), c.end);
    for (int col = c.column; col < c.column + c.spaces; ++col) {
      EXPECT_EQ(rt.screen.at(1, col), (Cell{' ', 0x1F})) << col;
    }
  }
  // From the pending wrap the spaces start the next row.
  rt.screen = ScreenState{};
  start();
  printText(rt, std::string(80, 'x'));
  printText(rt, "\t");
  EXPECT_EQ(position(), std::make_pair(2, 9));
}

TEST_F(ScreenTest, ControlCodesMoveWithinTheWindow) {
  struct Case {
    const char* what;
    std::pair<int, int> from;
    char code;
    std::pair<int, int> to;
  };
  // Window rows 5 to 10 throughout.
  const Case kCases[] = {
      {"home", {8, 30}, 11, {5, 1}},
      {"right", {7, 30}, 28, {7, 31}},
      {"right past the row end", {7, 80}, 28, {8, 1}},
      {"right at the bottom's end", {10, 80}, 28, {10, 80}},
      {"right on row 25", {25, 80}, 28, {25, 80}},
      {"left", {7, 30}, 29, {7, 29}},
      {"left past the row start", {7, 1}, 29, {6, 80}},
      {"left at the top's start", {5, 1}, 29, {5, 1}},
      {"up", {7, 30}, 30, {6, 30}},
      {"up at the top", {5, 30}, 30, {5, 30}},
      {"up from row 25", {25, 30}, 30, {25, 30}},
      {"down", {7, 30}, 31, {8, 30}},
      {"down at the bottom", {10, 30}, 31, {10, 30}},
      {"down on row 25", {25, 30}, 31, {25, 30}},
      {"beep", {7, 30}, 7, {7, 30}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rt.screen = ScreenState{};
    start();
    // The window has to be set before the cursor, because setting it moves the print position to
    // the start of its top row.
    setTextWindow(rt, 5, 10);
    placeCursor(rt, c.from.first, c.from.second);
    CellGrid before = rt.screen.cells;
    printText(rt, std::string(1, c.code));
    EXPECT_EQ(position(), c.to);
    EXPECT_TRUE(rt.screen.cells == before) << "no cell changes";
  }
}

TEST_F(ScreenTest, FormFeedBlanksTheWindowRowsOnly) {
  start();
  // The 24th line end falls on the window's last row and scrolls it, so rows 1 to 23 hold the text
  // and row 24 is blank.
  for (int r = 1; r <= 24; ++r) {
    printLine(rt, "line");
  }
  rt.screen.at(25, 1) = Cell{'q', 0x07};
  setTextWindow(rt, 3, 6);
  // Foreground 2 on background 4 gives 4 * 16 + 2 = 0x42, the attribute the blanked rows must
  // take.
  setColors(rt, 2, 4);
  placeCursor(rt, 5, 7);
  printText(rt, "\x0C");

  EXPECT_EQ(position(), std::make_pair(3, 1));
  for (int r = 3; r <= 6; ++r) {
    EXPECT_EQ(rowText(r), kBlank);
    EXPECT_EQ(rowAttribute(r), 0x42);
  }
  // Rows 2 and 7 border the window on either side, so blanking one row too many shows here.
  EXPECT_EQ(rowText(2).substr(0, 4), "line");
  EXPECT_EQ(rowText(7).substr(0, 4), "line");
  EXPECT_EQ(rt.screen.at(25, 1).code, 'q');
}

TEST_F(ScreenTest, CodesWithoutActionShowTheirGlyph) {
  start();
  // The length is given because the last code is 0, where a plain C string would end.
  printText(rt, std::string("\x08\x1B\x01\x00", 4));
  EXPECT_EQ(rowText(1).substr(0, 4), std::string("\x08\x1B\x01\x00", 4));
  EXPECT_EQ(position(), std::make_pair(1, 5));
}

TEST_F(ScreenTest, LineEndOnRow25GoesToTheWindowBottom) {
  start();
  // The mark on row 24 makes the scroll visible: it must turn up on row 23, while row 25 lies
  // outside the window and keeps its text.
  placeCursor(rt, 24, 1);
  printText(rt, "mark");
  placeCursor(rt, 25, 1);
  printText(rt, "low");
  printLine(rt, "");
  EXPECT_EQ(rowText(25).substr(0, 4), "low ");
  EXPECT_EQ(rowText(23).substr(0, 5), "mark ") << "the window scrolled once";
  EXPECT_EQ(rowText(24), kBlank);
  EXPECT_EQ(position(), std::make_pair(24, 1));
}

TEST_F(ScreenTest, ArgumentFailuresChangeNothing) {
  const std::vector<std::pair<const char*, std::function<void(Runtime&)>>>
      kCalls = {
          {"placeCursor below the window",
           [](Runtime& r) { placeCursor(r, 15, 1); }},
          {"placeCursor above the window",
           [](Runtime& r) { placeCursor(r, 5, 1); }},
          {"placeCursor row 0", [](Runtime& r) { placeCursor(r, 0, 1); }},
          {"placeCursor column 81", [](Runtime& r) { placeCursor(r, 3, 81); }},
          {"placeCursor column 0", [](Runtime& r) { placeCursor(r, 6, 0); }},
          {"placeCursor row 256", [](Runtime& r) { placeCursor(r, 256, 1); }},
          {"placeCursor row -1",
           [](Runtime& r) { placeCursor(r, -1, std::nullopt); }},
          {"setTextWindow reversed",
           [](Runtime& r) { setTextWindow(r, 14, 6); }},
          {"setTextWindow top 0", [](Runtime& r) { setTextWindow(r, 0, 14); }},
          {"setTextWindow bottom 26",
           [](Runtime& r) { setTextWindow(r, 6, 26); }},
          {"setColors foreground 32", [](Runtime& r) { setColors(r, 32, 1); }},
          {"setColors background 16", [](Runtime& r) { setColors(r, 9, 16); }},
          {"setColors foreground -1", [](Runtime& r) { setColors(r, -1, 1); }},
          {"setColors good then bad", [](Runtime& r) { setColors(r, 2, 300); }},
          {"characterText 256", [](Runtime& r) { characterText(r, 256); }},
          {"characterText -1", [](Runtime& r) { characterText(r, -1); }},
          {"repeatCharacter empty",
           [](Runtime& r) { repeatCharacter(r, 3, ""); }},
          {"repeatCharacter negative",
           [](Runtime& r) { repeatCharacter(r, -1, "a"); }},
      };
  for (const auto& entry : kCalls) {
    const auto& call = entry.second;
    SCOPED_TRACE(entry.first);
    // A fresh platform and runtime for each call, so one that wrongly changed something cannot
    // affect the calls after it.
    FakePlatform platform;
    Runtime run(platform.platform);
    drawScreenFrame(run);
    printLine(run, "a report line");
    ScreenState before = run.screen;

    EXPECT_EQ(failureOf([&] { call(run); }), 5);

    EXPECT_TRUE(run.screen.cells == before.cells);
    EXPECT_EQ(run.screen.row, before.row);
    EXPECT_EQ(run.screen.column, before.column);
    EXPECT_EQ(run.screen.windowTop, before.windowTop);
    EXPECT_EQ(run.screen.windowBottom, before.windowBottom);
    EXPECT_EQ(run.screen.attribute, before.attribute);
    // The pair 2 and 300 matters here: the valid foreground must not be stored before the
    // background is refused.
    EXPECT_EQ(run.screen.foreground, before.foreground);
    EXPECT_EQ(run.screen.background, before.background);
    EXPECT_EQ(run.text.temporaries, 0);
  }
}

TEST_F(ScreenTest, PlaceCursorAndWindowLimits) {
  start();
  // Row 25 is accepted although it is outside the window, and stays so after the window becomes
  // rows 6 to 14.
  placeCursor(rt, 25, 1);
  EXPECT_EQ(position(), std::make_pair(25, 1));
  // An argument left out keeps its current value, here row 25.
  placeCursor(rt, std::nullopt, 40);
  EXPECT_EQ(position(), std::make_pair(25, 40));
  setTextWindow(rt, 6, 14);
  EXPECT_EQ(position(), std::make_pair(6, 1));
  placeCursor(rt, 25, 80);
  EXPECT_EQ(position(), std::make_pair(25, 80));
  setTextWindow(rt, 1, 25);
  EXPECT_EQ(failureOf([&] { placeCursor(rt, 26, 1); }), 5);
}

// The low four bits of the foreground and the low three of the background make the colours, and a
// foreground of 16 or more sets the top bit. So 25 on 1 gives 9 + 0x10 + 0x80 = 0x99, and
// background 9 counts as 1, giving 0x19.
TEST_F(ScreenTest, SetColorsMakesTheAttribute) {
  struct Case {
    std::optional<int> foreground;
    std::optional<int> background;
    std::uint8_t attribute;
  };
  // Each row starts from foreground 7 on background 0.
  const Case kCases[] = {
      {9, 9, 0x19},   {25, 1, 0x99},           {15, 1, 0x1F},
      {31, 15, 0xFF}, {std::nullopt, 4, 0x47}, {12, std::nullopt, 0x0C},
      {16, 0, 0x80},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    rt.screen = ScreenState{};
    start();
    printText(rt, "old");
    setColors(rt, c.foreground, c.background);
    EXPECT_EQ(rt.screen.attribute, c.attribute);
    EXPECT_EQ(rt.screen.at(1, 1).attribute, 0x07) << "drawn cells keep theirs";
    printText(rt, "n");
    EXPECT_EQ(rt.screen.at(1, 4).attribute, c.attribute);
  }
}

TEST_F(ScreenTest, CharacterTextAndRepeatCharacter) {
  EXPECT_EQ(characterText(rt, 178).str(), "\xB2");
  EXPECT_EQ(characterText(rt, 0).str(), std::string(1, '\0'));
  // Only the first character of the text is repeated.
  EXPECT_EQ(repeatCharacter(rt, 3, "ab").str(), "aaa");
  EXPECT_EQ(repeatCharacter(rt, 0, "ab").str(), "");
  EXPECT_EQ(repeatCharacter(rt, 80, " ").str(), kBlank);
  // The results above were temporaries that ended with their statements, so the count must be back
  // at zero.
  EXPECT_EQ(rt.text.temporaries, 0);
}

// The fixture's start is not called, since initScreen is itself under test with a cursor on row
// 25.
TEST_F(ScreenTest, StartOnRow25ScrollsOnceBeforeTheFirstOperation) {
  rt.screen.at(2, 1) = Cell{'k', 0x1F};
  rt.screen.at(25, 1) = Cell{'z', 0x1F};
  initScreen(rt, 25, 5);
  EXPECT_EQ(position(), std::make_pair(24, 5));
  // Setting colours draws nothing, yet it counts as the first operation. The scroll comes before
  // the new colours apply, so the fresh row 24 has attribute 0x07 and not 0x02.
  setColors(rt, 2, 0);
  EXPECT_EQ(rt.screen.at(1, 1), (Cell{'k', 0x1F}));
  EXPECT_EQ(rt.screen.at(24, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(rt.screen.at(25, 1), (Cell{'z', 0x1F}));
}

}  // namespace
