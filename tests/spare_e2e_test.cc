// The --spare list read within the run's memory budget, end to end: a name
// longer than a field may be and a list whose names the budget cannot hold
// are refused with 2 before anything moves, and a large list under a limit
// of address space is refused as well, never ending the program by a
// failed allocation.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

using Files = std::map<std::string, std::string>;

// A carried user and a dropped one.
void writeMonth(const TestDirectory& dir) {
  dir.write("user.suc",
            userRecord("Anna", "ann", dateDaysAgo(1)) +
                userRecord("Bob", "bob", dateMonthsFromToday(-3, 1)));
  dir.write("score.suc", "ann,1\r\nbob,2\r\n");
}

// `count` names of one a line, each `width` bytes or more, written in
// pieces so that the test holds little of it.
void writeNames(const TestDirectory& dir, const std::string& name,
                std::uint64_t count, std::size_t width = 0) {
  std::ofstream out(dir.path() + "/" + name, std::ios::binary);
  std::string piece;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string one = "user" + std::to_string(i);
    one.resize(std::max(one.size(), width), 'x');
    piece += one + "\n";
    if (piece.size() > (1 << 20)) {
      out << piece;
      piece.clear();
    }
  }
  out << piece;
}

TEST(SpareBudgetE2eTest, AListTheRunCannotHoldIsRefusedBeforeAnythingMoves) {
  TestDirectory dir;
  writeMonth(dir);
  dir.write("long.txt", "Anna\n# a remark\n" + std::string(32767, 'x') + "\n");
  // Blanks after a name are dropped, however many: no name is too long.
  dir.write("blanks.txt", "Bob" + std::string(100000, ' ') + "\n");
  // 200,000 names take about 18M of memory, beyond the 1M that --memory 22M
  // leaves beside the 21M a run needs.
  writeNames(dir, "many.txt", 200000);
  const auto size = std::to_string(dir.read("many.txt").size());
  struct Case {
    std::vector<std::string> arguments;
    std::string why;  ///< empty: the list is taken
  };
  const Case kCases[] = {
      {{"--spare", "long.txt"},
       "long.txt: the name on line 3 is 32,767 bytes or more, longer than a "
       "field may be; shorten or remove it"},
      {{"--dry-run", "--spare", "long.txt"},
       "long.txt: the name on line 3 is 32,767 bytes or more, longer than a "
       "field may be; shorten or remove it"},
      {{"--memory", "22M", "--spare", "many.txt", "--archive", "a"},
       "many.txt: it is " + size +
           " bytes, and its names need more memory than the budget of 22M "
           "leaves them beside the 21M a run needs (1M); shorten it, or give "
           "the run more memory (--memory)"},
      {{"--memory", "22M", "--dry-run", "--spare", "blanks.txt"}, ""},
  };
  Files before = dir.snapshot();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments.back());
    RunResult run = dir.run(c.arguments);
    if (c.why.empty()) {
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_NE(run.output.find("Bob was printed."), std::string::npos)
          << "Bob is spared";
      continue;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "velmora-maint: cannot read the --spare list " +
                              c.why + "\nTry 'velmora-maint --help'.\n");
    EXPECT_EQ(dir.snapshot(), before);
    EXPECT_FALSE(dir.exists("a"));
  }
}

// Under ulimit -v the default budget follows the limit, so a list of some
// hundred megabytes is refused as too large for it, with 2, where the whole
// file read into memory ended the program with an uncaught std::bad_alloc
// (134).
TEST(SpareBudgetE2eTest, ALargeListUnderAnAddressSpaceLimitIsRefusedWith2) {
#if VELMORA_SANITIZED
  GTEST_SKIP() << "the address sanitizer reserves terabytes of address "
                  "space for its shadow: no run of it fits under a limit";
#else
  TestDirectory dir;
  writeMonth(dir);
  writeNames(dir, "huge.txt", 6000000, 49);  // 300 MB
  const std::string users = dir.read("user.suc");

  RunResult run =
      finishRun(startRun(dir.path(), {"--spare", "huge.txt"}, {}, [] {
        rlimit space{std::uint64_t{512} << 20, std::uint64_t{512} << 20};
        return setrlimit(RLIMIT_AS, &space) == 0;
      }));

  EXPECT_EQ(run.status, 2) << run.errors;
  EXPECT_EQ(run.errors.rfind("velmora-maint: cannot read the --spare list "
                             "huge.txt: it is ",
                             0),
            0u)
      << run.errors;
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"huge.txt", "score.suc", "user.suc"}));
  EXPECT_EQ(dir.read("user.suc"), users);
#endif
}

}  // namespace
