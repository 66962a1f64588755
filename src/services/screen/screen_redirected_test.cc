// The screen with its output redirected: the bytes and the stream column, a
// report line at once, report lines held back, and the cells and window
// left alone.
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

TEST_F(RedirectedScreenTest, BytesAndTheStreamColumn) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string bytes;
    int streamColumn;
  };
  const std::string a70(70, 'a'), b13(13, 'b');
  const Case kCases[] = {
      {"fit rule on the stream column", {a70, b13}, a70 + "\r\n" + b13, 14},
      {"a fitting piece stays", {a70, "0123456789"}, a70 + "0123456789", 81},
      {"line ends become CR LF", {"a\nb\rc"}, "a\r\nb\r\nc", 2},
      {"code 0 is dropped", {std::string("a\0b", 3)}, "ab", 3},
      {"controls pass unchanged", {"\x1b[2J\x07"}, "\x1b[2J\x07", 6},
      {"tab counts to the next stop", {"ab\t"}, "ab\t", 9},
      {"tab then a piece too long",
       {"\t", std::string(73, 'x')},
       "\t\r\n" + std::string(73, 'x'),
       74},
      {"tab then a piece that fits",
       {"\t", std::string(72, 'x')},
       "\t" + std::string(72, 'x'),
       81},
      {"vertical tab and form feed reset the column",
       {"abc\x0B", "d\x0C"},
       "abc\x0B"
       "d\x0C",
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fake.terminal.stdoutBytes.clear();
    rt.screen.streamColumn = 1;
    for (const std::string& piece : c.pieces) {
      printText(rt, piece);
    }
    EXPECT_EQ(written(), c.bytes);
    EXPECT_EQ(rt.screen.streamColumn, c.streamColumn);
  }
}

// The report line at once gives what its pieces printed one by one give,
// from any stream column; a piece that is not all printable is refused.
TEST_F(RedirectedScreenTest, ALineAtOnceIsItsPiecesOneByOne) {
  const std::vector<std::vector<std::string>> kLines = {
      {"Ann", " was printed."},
      {std::string(70, 'n'), " was printed."},
      {std::string(80, 'n'), " was printed."},
      {std::string(300, 'n'), " was printed."},
      {"", " was not printed with a date of ", "", "."},
      {std::string(50, 'n'), " was not printed with a date of ",
       std::string(40, 'd'), "."},
  };
  for (int column : {1, 2, 60, 81, 255}) {
    for (const std::vector<std::string>& line : kLines) {
      SCOPED_TRACE(std::to_string(column) + " " + line.front());
      fake.terminal.stdoutBytes.clear();
      rt.screen.streamColumn = column;
      for (const std::string& piece : line) {
        printText(rt, piece);
      }
      printLine(rt, "");
      std::string oneByOne = written();
      fake.terminal.stdoutBytes.clear();
      rt.screen.streamColumn = column;
      std::vector<std::string_view> views(line.begin(), line.end());
      bool printed = line.size() == 2
                         ? printLineRedirected(rt, {views[0], views[1]})
                         : printLineRedirected(
                               rt, {views[0], views[1], views[2], views[3]});
      ASSERT_TRUE(printed);
      EXPECT_EQ(written(), oneByOne);
      EXPECT_EQ(rt.screen.streamColumn, 1);
    }
  }
  fake.terminal.stdoutBytes.clear();
  EXPECT_FALSE(printLineRedirected(rt, {"tab\there", "."}));
  EXPECT_EQ(written(), "");
}

// Report lines held back leave the screen as printing each one would, at
// each draw and at the end, whatever is mixed in: long lines, control
// bytes, lines before the print position reaches the window's last row. A
// draw shows whole lines where the plain printing may show one half made.
TEST(HeldReportLinesTest, TheScreenIsAsPrintingEachLine) {
  FakePlatform plainFake;
  FakePlatform heldFake;
  plainFake.terminal.console = true;
  heldFake.terminal.console = true;
  Runtime plain{plainFake.platform};
  Runtime held{heldFake.platform};
  for (Runtime* rt : {&plain, &held}) {
    clearScreen(*rt);
    setTextWindow(*rt, 3, 9);
  }
  int heldBack = 0;
  for (int i = 0; i < 200; ++i) {
    std::string name = "User " + std::to_string(i);
    if (i % 37 == 5) {
      name += std::string(70, 'x');  // wraps
    }
    if (i % 53 == 7) {
      name += "\t";  // a control byte
    }
    std::string date = i % 2 == 0 ? "01-02-2026" : "";
    SCOPED_TRACE(name);
    bool kept = i % 3 != 0;
    // Both clocks move alike, so that both screens are drawn alike.
    plainFake.clock.monotonic += 7;
    heldFake.clock.monotonic += 7;
    if (kept) {
      printText(plain, name);
      printLine(plain, " was printed.");
      if (!printReportLine(held, {name, " was printed."})) {
        printText(held, name);
        printLine(held, " was printed.");
      }
    } else {
      printText(plain, name);
      printText(plain, " was not printed with a date of ");
      printText(plain, date);
      printLine(plain, ".");
      if (!printReportLine(
              held, {name, " was not printed with a date of ", date, "."})) {
        printText(held, name);
        printText(held, " was not printed with a date of ");
        printText(held, date);
        printLine(held, ".");
      }
    }
    // Whenever nothing is held back, the screens are the same.
    if (held.screen.heldCount == 0) {
      EXPECT_TRUE(held.screen.cells == plain.screen.cells);
      EXPECT_EQ(held.screen.row, plain.screen.row);
    } else {
      ++heldBack;
    }
  }
  EXPECT_GT(heldBack, 0) << "lines were held back";
  EXPECT_FALSE(heldFake.terminal.consoleBytes.empty()) << "and drawn";
  printHeldLines(held);
  EXPECT_TRUE(held.screen.cells == plain.screen.cells);
  EXPECT_EQ(held.screen.row, plain.screen.row);
  EXPECT_EQ(held.screen.column, plain.screen.column);
}

TEST_F(ScreenTest, ALineAtOnceOnlyWhenRedirected) {
  EXPECT_FALSE(printLineRedirected(rt, {"Ann", " was printed."}));
}

TEST_F(RedirectedScreenTest, PrintingLeavesTheCellsAndWindowAlone) {
  placeCursor(rt, 3, 14);
  CellGrid before = rt.screen.cells;
  printLine(rt, "title");
  setTextWindow(rt, 6, 14);
  printLine(rt, std::string(100, 'x'));

  EXPECT_TRUE(rt.screen.cells == before);
  EXPECT_EQ(position(), std::make_pair(3, 14));
  EXPECT_EQ(rt.screen.windowTop, 1);
  EXPECT_EQ(rt.screen.windowBottom, 24);
  EXPECT_EQ(written(), "title\r\n" + std::string(100, 'x') + "\r\n");
}

}  // namespace
