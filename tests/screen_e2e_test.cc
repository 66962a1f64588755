// The frame and the report lines as the binary draws them on a real
// pseudo-terminal, decoded back into cells, and as text when redirected.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "maintenance/screen_frame.h"
#include "maintenance/screen_frame_testing.h"
#include "tests/support/e2e.h"
#include "tests/support/pty.h"
#include "tests/support/terminal_screen.h"

namespace {

struct Expected {
  int code;
  int attribute;
};

const std::string kTitle(kTitleBanner);

// The finished frame of an 80 x 25 screen, before any report line.
Expected frameCell(int row, int column) {
  Cell cell = finishedFrameCell(row, column);
  return {cell.code, cell.attribute};
}

int attributeOf(const ShownCell& cell) {
  return (cell.blink ? 0x80 : 0) | cell.background << 4 | cell.foreground;
}

struct Users {
  std::string file;
  std::vector<std::string> reportLines;
};

// `count` users, every third one dropped for an old date.
Users makeUsers(int count, const std::string& firstName = "") {
  Users users;
  for (int i = 1; i <= count; ++i) {
    std::string name =
        i == 1 && !firstName.empty() ? firstName : "User " + std::to_string(i);
    bool dropped = i % 3 == 0;
    std::string date = dropped ? dateDaysAgo(400) : dateDaysAgo(i % 5);
    users.file += userRecord(name, "key" + std::to_string(i), date);
    users.reportLines.push_back(
        dropped ? name + " was not printed with a date of " + date + "."
                : name + " was printed.");
  }
  return users;
}

void writeFiles(const TestDirectory& dir, const Users& users) {
  dir.write("user.suc", users.file);
  dir.write("score.suc", "key1,10\r\nkey2,20\r\nKEY4,40\r\n");
}

// Compares the top-left 80 x 25 cells with the frame holding the last
// report lines in the window of rows 6 to 14.
void expectFinishedScreen(const TerminalScreen& screen,
                          const std::vector<std::string>& lines) {
  std::vector<std::string> window(9, "");
  std::size_t shown = lines.size() < 9 ? lines.size() : 8;
  for (std::size_t i = 0; i < shown; ++i) {
    window[i] = lines[lines.size() - shown + i];
  }
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (r == screen.rows() && c == screen.columns()) {
        EXPECT_EQ(screen.at(r, c).code, -1) << "the last cell is never written";
        continue;
      }
      Expected expected = frameCell(r, c);
      if (r >= 6 && r <= 14) {
        const std::string& line = window[static_cast<std::size_t>(r - 6)];
        std::size_t at = static_cast<std::size_t>(c - 1);
        expected = {
            at < line.size() ? static_cast<unsigned char>(line[at]) : ' ',
            0x1F};
      }
      const ShownCell& cell = screen.at(r, c);
      ASSERT_EQ(cell.code, expected.code) << "row " << r << " column " << c;
      ASSERT_EQ(attributeOf(cell), expected.attribute)
          << "row " << r << " column " << c;
    }
  }
}

TerminalScreen decode(const PtySession& session, int rows, int columns) {
  TerminalScreen screen(rows, columns);
  screen.feed(session.output());
  return screen;
}

TEST(ScreenE2eTest, FrameAndReportWindowOn80x25) {
  TestDirectory dir;
  Users users = makeUsers(12);
  writeFiles(dir, users);
  PtySession session(dir.path(), {}, 25, 80);
  ASSERT_EQ(session.waitExit(), 0);

  TerminalScreen screen = decode(session, 25, 80);
  EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
  EXPECT_EQ(screen.scrolls, 0);
  expectFinishedScreen(screen, users.reportLines);
  // The end: cursor shown at the print position, colours reset.
  EXPECT_TRUE(screen.cursorVisible);
  EXPECT_EQ(screen.cursorRow, 14);
  EXPECT_EQ(screen.cursorColumn, 1);
  EXPECT_EQ(screen.foreground, -1);
  EXPECT_EQ(screen.background, -1);
}

TEST(ScreenE2eTest, FewerThanNineLinesFillTheWindowFromTheTop) {
  TestDirectory dir;
  Users users = makeUsers(4);
  writeFiles(dir, users);
  PtySession session(dir.path(), {}, 25, 80);
  ASSERT_EQ(session.waitExit(), 0);

  TerminalScreen screen = decode(session, 25, 80);
  EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
  expectFinishedScreen(screen, users.reportLines);
  EXPECT_EQ(screen.cursorRow, 10);
}

TEST(ScreenE2eTest, LargerTerminalShowsTheGridTopLeft) {
  TestDirectory dir;
  Users users = makeUsers(10);
  writeFiles(dir, users);
  PtySession session(dir.path(), {}, 40, 100);
  ASSERT_EQ(session.waitExit(), 0);

  TerminalScreen screen = decode(session, 40, 100);
  EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
  EXPECT_EQ(screen.scrolls, 0);
  expectFinishedScreen(screen, users.reportLines);
  EXPECT_EQ(screen.at(25, 80).code, ' ');
  for (int r = 1; r <= 40; ++r) {
    for (int c = r <= 25 ? 81 : 1; c <= 100; ++c) {
      ASSERT_EQ(screen.at(r, c).code, -1) << "row " << r << " column " << c;
    }
  }
}

TEST(ScreenE2eTest, SmallerTerminalNeverScrolls) {
  TestDirectory dir;
  Users users = makeUsers(12);
  writeFiles(dir, users);
  PtySession session(dir.path(), {}, 12, 60);
  ASSERT_EQ(session.waitExit(), 0);

  TerminalScreen screen = decode(session, 12, 60);
  EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
  EXPECT_EQ(screen.scrolls, 0);
  EXPECT_EQ(screen.rowText(3, 60),
            std::string(13, '\xB2') + kTitle.substr(0, 47));
  EXPECT_EQ(screen.rowText(12, 59),
            users.reportLines[10] +
                std::string(59 - users.reportLines[10].size(), ' '));
  EXPECT_EQ(screen.at(12, 60).code, -1);
}

TEST(ScreenE2eTest, HostileNameShowsAsGlyphs) {
  const std::string name =
      "\x1b[2J\x07\x1b]0;x\x07"
      "Eve";
  TestDirectory dir;
  Users users = makeUsers(3, name);
  writeFiles(dir, users);
  PtySession session(dir.path(), {}, 25, 80);
  ASSERT_EQ(session.waitExit(), 0);

  const std::string& output = session.output();
  EXPECT_EQ(output.find("\x1b]"), std::string::npos);
  EXPECT_EQ(output.find("\x1b[2J"), std::string::npos);
  TerminalScreen screen = decode(session, 25, 80);
  EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
  EXPECT_EQ(screen.bells, 2) << "code 7 is the console's beep";
  // The beeps take no cell; every other byte of the name is its glyph.
  std::vector<std::string> lines = users.reportLines;
  lines[0] = "\x1b[2J\x1b]0;xEve was printed.";
  expectFinishedScreen(screen, lines);
}

TEST(ScreenE2eTest, RedirectedOutputIsTheTextLines) {
  TestDirectory dir;
  Users users = makeUsers(11);
  writeFiles(dir, users);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 0);
  std::string expected;
  for (int i = 0; i < 25; ++i) {
    expected += std::string(80, '\xB2') + "\r\n";
  }
  expected += kTitle + "\r\n";
  for (int i = 0; i < 11; ++i) {
    expected += std::string(80, ' ') + "\r\n";
  }
  for (const std::string& line : users.reportLines) {
    expected += line + "\r\n";
  }
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
}

// With the report redirected the console is only cleared, so the summary
// line on standard error (the terminal) is shown there, wherever the
// console's cursor was left.
TEST(ScreenE2eTest, RedirectedConsoleShowsTheClearedScreenAndTheSummary) {
  TestDirectory dir;
  TestDirectory elsewhere;
  Users users = makeUsers(3);
  writeFiles(dir, users);
  std::string outFile = elsewhere.path() + "/out";
  PtySession session(dir.path(), {}, 25, 80, {}, outFile);
  ASSERT_EQ(session.waitExit(), 0);

  TerminalScreen screen = decode(session, 25, 80);
  EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
  const std::string summary =
      "velmora-maint: 3 users read, 2 kept, 1 dropped, 2 score lines "
      "carried; rotated";
  const int width = static_cast<int>(summary.size());
  int row = 0;
  for (int r = 1; r <= 25 && row == 0; ++r) {
    row = screen.rowText(r, width) == summary ? r : 0;
  }
  ASSERT_NE(row, 0) << "no summary line on the console";
  for (int r = 1; r <= 25; ++r) {
    int from = r == row ? width + 1 : 1;
    for (int c = from; c <= (r == 25 ? 79 : 80); ++c) {
      ASSERT_EQ(screen.at(r, c).code, ' ') << r << "," << c;
      ASSERT_EQ(attributeOf(screen.at(r, c)), 0x07) << r << "," << c;
    }
  }
  EXPECT_EQ(reportLines(elsewhere.read("out")), users.reportLines);
}

TEST(ScreenE2eTest, FailureReportContinuesFromThePrintPosition) {
  TestDirectory dir;
  Users users = makeUsers(10);
  users.file += "Zed\r\nkeyz\r\n";  // the file ends inside a record
  writeFiles(dir, users);
  PtySession session(dir.path(), {}, 25, 80);
  ASSERT_TRUE(session.waitFor("Hit any key to return to system"));
  // Keys typed before the prompt's wait are discarded: type until the line
  // end that follows the key appears.
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) {
    session.send("x");
    answered = session.waitFor("Hit any key to return to system\r", 200);
  }
  ASSERT_TRUE(answered);
  int status = session.waitExit();
  ASSERT_EQ(status, 62);

  TerminalScreen screen = decode(session, 25, 80);
  EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
  EXPECT_EQ(screen.scrolls, 0);
  // The window shows the last eight lines; the report's own line end moves
  // from the print position (14, 1) to row 15.
  EXPECT_EQ(screen.rowText(13, 80),
            users.reportLines[9] +
                std::string(80 - users.reportLines[9].size(), ' '));
  EXPECT_EQ(screen.rowText(14, 80), std::string(80, ' '));
  const std::string report =
      "Input past end of file in line No line number in module VELMORA  at "
      "address ";
  EXPECT_EQ(screen.rowText(15, 80).substr(0, report.size()), report);
  EXPECT_EQ(attributeOf(screen.at(15, 1)), 0x1F) << "in the printed colours";
  // The report is longer than a row: the terminal wraps its code position
  // from its colon on (0001:0008 and the like) onto row 16.
  EXPECT_EQ(screen.rowText(16, 1), ":");
  EXPECT_EQ(screen.rowText(18, 31), "Hit any key to return to system");
  EXPECT_TRUE(screen.cursorVisible);
  EXPECT_EQ(screen.cursorRow, 19) << "the end leaves the cursor after it";
}

}  // namespace
