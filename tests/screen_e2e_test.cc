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
// report lines in the window of rows 6 to 14, once the terminal has
// scrolled `scrolled` rows of it out of sight.
void expectFinishedScreen(const TerminalScreen& screen,
                          const std::vector<std::string>& lines,
                          int scrolled = 0) {
  std::vector<std::string> window(9, "");
  std::size_t shown = lines.size() < 9 ? lines.size() : 8;
  for (std::size_t i = 0; i < shown; ++i) {
    window[i] = lines[lines.size() - shown + i];
  }
  for (int r = 1 + scrolled; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (r == screen.rows() && c == screen.columns()) {
        EXPECT_EQ(screen.at(r - scrolled, c).code, -1)
            << "the last cell is never written";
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
      const ShownCell& cell = screen.at(r - scrolled, c);
      ASSERT_EQ(cell.code, expected.code) << "row " << r << " column " << c;
      ASSERT_EQ(attributeOf(cell), expected.attribute)
          << "row " << r << " column " << c;
    }
  }
}

// What the end of a console run writes after the frame: the cursor to the
// frame's last row and on to the next (the terminal adds its CR to the LF).
const std::string kBelowFrame = "\x1b[25;1H\r\r\n";

// The screen as the run drew it: `upToTheEnd` leaves out what its end
// wrote below the frame.
TerminalScreen decode(const PtySession& session, int rows, int columns,
                      bool upToTheEnd = false) {
  TerminalScreen screen(rows, columns);
  std::string output = session.output();
  std::size_t end = output.rfind(kBelowFrame);
  if (upToTheEnd && end != std::string::npos) {
    output.resize(end);
  }
  screen.feed(output);
  return screen;
}

// A row's text as the terminal shows it, without the blanks at its end.
std::string shownText(const TerminalScreen& screen, int row) {
  std::string text = screen.rowText(row, screen.columns());
  while (!text.empty() && (text.back() == ' ' || text.back() == '?')) {
    text.pop_back();
  }
  return text;
}

std::string summaryOf(int users, int kept, int scoreLines) {
  return "velmora-maint: " + std::to_string(users) + " users read, " +
         std::to_string(kept) + " kept, " + std::to_string(users - kept) +
         " dropped, " + std::to_string(scoreLines) +
         " score lines carried; rotated";
}

TEST(ScreenE2eTest, FrameAndReportWindowOn80x25) {
  TestDirectory dir;
  Users users = makeUsers(12);
  writeFiles(dir, users);
  PtySession session(dir.path(), {}, 25, 80);
  ASSERT_EQ(session.waitExit(), 0);

  TerminalScreen screen = decode(session, 25, 80, true);
  EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
  EXPECT_EQ(screen.scrolls, 0);
  expectFinishedScreen(screen, users.reportLines);
  // The end, before it goes below the frame: cursor shown at the print
  // position, colours reset.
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

  TerminalScreen screen = decode(session, 25, 80, true);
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

  TerminalScreen screen = decode(session, 40, 100, true);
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

  TerminalScreen screen = decode(session, 12, 60, true);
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
  TerminalScreen screen = decode(session, 25, 80, true);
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

// With the report redirected the terminal is the user's: it gets the
// progress line, within its width and erased each time, and the summary,
// nothing drawn. The last progress line gives the summary's count.
TEST(ScreenE2eTest, RedirectedReportLeavesTheTerminalTheProgressAndSummary) {
  Users users = makeUsers(600);
  const std::string summary = summaryOf(600, 400, 3);
  for (int columns : {40, 80, 120}) {
    SCOPED_TRACE(columns);
    TestDirectory dir;
    TestDirectory elsewhere;
    writeFiles(dir, users);
    std::string outFile = elsewhere.path() + "/out";
    PtySession session(dir.path(), {}, 25, columns, {}, outFile);
    ASSERT_EQ(session.waitExit(), 0);

    // Every line drawn and erased on the row it started on; the summary
    // after the last erase.
    const std::string erase = "\r\x1b[K";
    const std::string& shown = session.output();
    std::size_t last = shown.rfind(erase);
    ASSERT_NE(last, std::string::npos) << "no progress line";
    EXPECT_EQ(shown.substr(last + erase.size()), summary + "\r\n");
    std::vector<std::string> drawn;
    for (std::size_t at = 0; at < last;) {
      ASSERT_EQ(shown.compare(at, erase.size(), erase), 0) << shown;
      at += erase.size();
      std::size_t next = shown.find(erase, at);
      drawn.push_back(shown.substr(at, next - at));
      EXPECT_LT(drawn.back().size(), static_cast<std::size_t>(columns))
          << drawn.back();
      EXPECT_EQ(drawn.back().find_first_of("\x1b\r\n"), std::string::npos)
          << drawn.back();
      at = next;
    }
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front().rfind("velmora-maint: ", 0), 0u);
    if (columns >= 80) {
      EXPECT_NE(drawn.back().find("600 users read"), std::string::npos)
          << drawn.back();
    }

    TerminalScreen screen = decode(session, 25, columns);
    EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
    EXPECT_TRUE(screen.cursorVisible);
    auto width = static_cast<std::size_t>(columns);
    std::size_t rowsOfSummary = (summary.size() + width - 1) / width;
    for (int r = 1; r <= 25; ++r) {
      std::size_t from = static_cast<std::size_t>(r - 1) * width;
      EXPECT_EQ(shownText(screen, r),
                from < summary.size() ? summary.substr(from, width) : "")
          << "row " << r;
    }
    EXPECT_EQ(screen.cursorRow, static_cast<int>(rowsOfSummary) + 1);
    EXPECT_EQ(reportLines(elsewhere.read("out")), users.reportLines);
  }
}

// A run on the console ends below its frame, with the summary there: on a
// taller terminal on the row after the frame's last, on one of 25 rows
// after scrolling. The frame stays as drawn; what the terminal showed below
// it before the run is blanked.
TEST(ScreenE2eTest, ConsoleRunEndsBelowTheFrameWithTheSummary) {
  for (int rows : {25, 40}) {
    SCOPED_TRACE(rows);
    TestDirectory dir;
    Users users = makeUsers(12);
    writeFiles(dir, users);
    PtySession session(dir.path(), {}, rows, 80);
    ASSERT_EQ(session.waitExit(), 0);

    TerminalScreen screen(rows, 80);
    for (int r = 1; r <= rows; ++r) {
      screen.feed("\r\nan older line " + std::to_string(r));
    }
    screen.scrolls = 0;
    screen.feed(session.output());
    EXPECT_EQ(screen.unexpected, std::vector<std::string>{});
    // The row below the frame and the line end of the summary.
    int scrolled = rows > 26 ? 0 : 27 - rows;
    EXPECT_EQ(screen.scrolls, scrolled);
    expectFinishedScreen(screen, users.reportLines, scrolled);
    int summaryRow = 26 - scrolled;
    EXPECT_EQ(shownText(screen, summaryRow), summaryOf(12, 8, 3));
    EXPECT_EQ(screen.at(summaryRow, 1).foreground, -1)
        << "in the terminal's own colours";
    EXPECT_EQ(screen.at(summaryRow, 1).background, -1);
    for (int r = summaryRow + 1; r <= rows; ++r) {
      EXPECT_EQ(shownText(screen, r), "") << "row " << r;
    }
    EXPECT_TRUE(screen.cursorVisible);
    EXPECT_EQ(screen.cursorRow, summaryRow + 1 > rows ? rows : summaryRow + 1);
    EXPECT_EQ(screen.cursorColumn, 1);
  }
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

  TerminalScreen screen = decode(session, 25, 80, true);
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
