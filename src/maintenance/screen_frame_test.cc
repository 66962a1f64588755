/*
 * Draws the frame on a fake platform and checks the cells it leaves, how report lines scroll
 * inside it, and the text sent when output is redirected. The expected cells come from
 * finishedFrameCell, which is compared with the whole screen. The fixture's helpers read only rt,
 * so a test that draws on another runtime must first copy that screen into rt.
 */
#include "maintenance/screen_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "maintenance/screen_frame_testing.h"
#include "services/runtime/runtime.h"
#include "services/screen/screen.h"
#include "testing/fake_platform.h"
#include "testing/screen_rows.h"

namespace {

const std::string kShade(80, '\xB2');
const std::string kBlank(80, ' ');

class ScreenFrameTest : public ::testing::Test {
 protected:
  std::string rowText(int row) const { return ::rowText(rt.screen, row); }
  int rowAttribute(int row) const { return ::rowAttribute(rt.screen, row); }
  std::pair<int, int> position() const {
    return {rt.screen.row, rt.screen.column};
  }

  // Declared before rt, which is built from its platform and must be destroyed first.
  FakePlatform fake;
  Runtime rt{fake.platform};
};

TEST_F(ScreenFrameTest, FinishedFrameIsTheTableCellByCell) {
  drawScreenFrame(rt);

  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      const Cell expected = finishedFrameCell(r, c);
      const Cell& got = rt.screen.at(r, c);
      ASSERT_EQ(got.code, expected.code) << "row " << r << " column " << c;
      ASSERT_EQ(got.attribute, expected.attribute)
          << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(position(), std::make_pair(6, 1));
  EXPECT_EQ(rt.screen.windowTop, 6);
  EXPECT_EQ(rt.screen.windowBottom, 14);
  EXPECT_EQ(rt.screen.attribute, 0x1F);
  EXPECT_EQ(rt.text.temporaries, 0) << "every temporary text released";
}

TEST_F(ScreenFrameTest, ReportLinesScrollInTheWindowOnly) {
  struct Case {
    int lines;
    int firstShown;  ///< the line on row 6
    int lastRow;     ///< the row of the last line
  };
  const Case kCases[] = {{3, 1, 8}, {8, 1, 13}, {9, 2, 13}, {12, 5, 13}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines);
    FakePlatform platform;
    Runtime run(platform.platform);
    drawScreenFrame(run);
    // Taken before the first report line, as the reference for the rows outside the window.
    CellGrid frame = run.screen.cells;
    for (int i = 1; i <= c.lines; ++i) {
      printText(run, "User " + std::to_string(i));
      printLine(run, " was printed.");
    }
    rt.screen = run.screen;

    for (int r = 6; r <= c.lastRow; ++r) {
      std::string line =
          "User " + std::to_string(c.firstShown + r - 6) + " was printed.";
      EXPECT_EQ(rowText(r), line + std::string(80 - line.size(), ' '))
          << "row " << r;
      EXPECT_EQ(rowAttribute(r), 0x1F) << "row " << r;
    }
    for (int r = c.lastRow + 1; r <= 14; ++r) {
      EXPECT_EQ(rowText(r), kBlank) << "row " << r;
      EXPECT_EQ(rowAttribute(r), 0x1F) << "row " << r;
    }
    for (int r : {1, 2, 3, 4, 5, 15, 16, 20, 24, 25}) {
      for (int col = 1; col <= kScreenColumns; ++col) {
        // Cells lie row after row, counted from 0: row 15, column 1 is 14 * 80 + 0 = 1120.
        std::size_t i = static_cast<std::size_t>((r - 1) * 80 + col - 1);
        ASSERT_EQ(run.screen.cells[i], frame[i]) << "row " << r;
      }
    }
    EXPECT_EQ(position(), std::make_pair(c.lastRow + 1, 1));
  }
}

// With standard output redirected the frame goes out as text lines.
TEST_F(ScreenFrameTest, FrameGoesOutAsLines) {
  rt.screen.redirected = true;
  clearScreen(rt);
  drawScreenFrame(rt);
  presentScreen(rt, true);
  std::string expected;
  // The title goes out without padding, and the eleven blank lines match panel rows 5 to 15.
  for (int i = 0; i < 25; ++i) {
    expected += kShade + "\r\n";
  }
  expected += std::string(kTitleBanner) + "\r\n";
  for (int i = 0; i < 11; ++i) {
    expected += kBlank + "\r\n";
  }
  EXPECT_EQ(fake.terminal.stdoutBytes, expected);
  for (int r = 1; r <= kScreenRows; ++r) {
    EXPECT_EQ(rowText(r), kBlank) << "the console keeps the cleared screen";
    EXPECT_EQ(rowAttribute(r), 0x07);
  }
}

}  // namespace
