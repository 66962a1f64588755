#include "maintenance/archive/spare_list.h"

#include <sys/stat.h>

#include <algorithm>

#include "gtest/gtest.h"
#include "maintenance/common/memory_budget.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

TEST(SpareListTest, NamesAsTheFirstFieldWithoutRegardToCase) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"", {}},
      {"Anna\n", {"ANNA"}},
      {"anna\r\nBOB", {"ANNA", "BOB"}},  // CR LF, no line end at the end
      {"# comment\n  # indented comment\n\n   \nCleo\n", {"CLEO"}},
      {"  Dan  \n", {"DAN"}},                   // blanks around are a slip
      {"\"Dan \"\n", {"DAN "}},                 // quoted, they are kept
      {"\"Ann, Jr\",key,x\n", {"ANN, JR"}},     // a comma within quotes
      {"Eve,eve,1,2,3,01-01-2026\n", {"EVE"}},  // a record line: the name
      {"eve\nEVE\nEve\n", {"EVE"}},
      {"Zed#1\n", {"ZED#1"}},          // '#' only starts a comment line
      {"\xe9t\xe9\n", {"\xe9T\xe9"}},  // bytes beyond ASCII stay as they are
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(spareNamesOf(c.text), c.names);
  }
}

TEST(SpareListTest, AMissingOrUnreadableListSaysWhy) {
  ScopedTempDir dir;
  dir.write("list", "Anna\n");
  ASSERT_EQ(::mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  FakePlatform fake;
  struct Case {
    std::string path;
    const char* why;
  };
  const Case kCases[] = {
      {"list", ""},
      {dir.path() + "/list", ""},
      {"missing", "No such file or directory"},
      {"folder", "not a regular file"},
      {"fifo", "not a regular file"},  // and the open does not wait
      {"no/such/list", "No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> names;
    EXPECT_EQ(loadSpareList(fake.platform, c.path, &names), c.why);
    EXPECT_EQ(names, *c.why == '\0' ? std::vector<std::string>{"ANNA"}
                                    : std::vector<std::string>{});
  }
}

// Read from a file a block at a time, a list gives the names its text
// gives, whatever falls at a block's edge; a name longer than a field may
// be is refused naming its line, but blanks, a remark or the rest of a
// record after a name are not, however long.
TEST(SpareListTest, ReadLineByLineWithinTheLengthOfAField) {
  const std::string longest(32766, 'n');
  const std::string tooLong =
      " is 32,767 bytes or more, longer than a field may be; shorten or "
      "remove it";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    std::string why;
  };
  const Case kCases[] = {
      {"a CR ending a block, its LF beginning the next",
       std::string(65531, '#') + "\nDan\r\nBob",
       {"BOB", "DAN"},
       ""},
      {"a name across the edge of a block",
       std::string(65533, '#') + "\nAnnabel\n",
       {"ANNABEL"},
       ""},
      {"the longest a field may be",
       longest + "\n",
       {std::string(32766, 'N')},
       ""},
      {"a byte longer",
       "Anna\n" + longest + "n\n",
       {},
       "the name on line 2" + tooLong},
      {"a byte longer, quoted",
       "\"" + longest + "n\"\n",
       {},
       "the name on line 1" + tooLong},
      {"blanks after a name",
       "Dan" + std::string(100000, ' ') + "\r\n",
       {"DAN"},
       ""},
      {"blanks within a name",
       "Dan" + std::string(40000, ' ') + "x\n",
       {},
       "the name on line 1" + tooLong},
      {"a long remark",
       "#" + std::string(200000, 'r') + "\nEve\n",
       {"EVE"},
       ""},
      {"a long record after its name",
       "Eve," + std::string(200000, 'f'),
       {"EVE"},
       ""},
  };
  ScopedTempDir dir;
  FakePlatform fake;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    dir.write("list", c.text);
    std::vector<std::string> names;
    EXPECT_EQ(loadSpareList(fake.platform, dir.path() + "/list", &names),
              c.why);
    EXPECT_EQ(names, c.names);
    if (c.why.empty()) {
      EXPECT_EQ(names, spareNamesOf(c.text)) << "the same rule for a text";
    }
  }
}

// The names count in the run's memory budget: a list is taken while they
// fit in what the budget leaves beside the least a run works in, and
// refused, saying its size and the budget, once they do not.
TEST(SpareListTest, NamesBeyondWhatTheBudgetLeavesAreRefused) {
  ScopedTempDir dir;
  std::string text;
  std::vector<std::string> all;
  for (int i = 0; i < 1000; ++i) {
    text += "user" + std::to_string(i) + "\n";
    all.push_back("USER" + std::to_string(i));
  }
  std::sort(all.begin(), all.end());
  dir.write("list", text);
  const std::uint64_t need = spareNamesMemory(all);
  FakePlatform fake;
  struct Case {
    std::uint64_t budget;
    bool taken;
  };
  const Case kCases[] = {{0, true},
                         {smallestMemoryBudget() + need, true},
                         {smallestMemoryBudget() + need - 1, false},
                         {smallestMemoryBudget(), false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.budget);
    std::vector<std::string> names;
    std::string why =
        loadSpareList(fake.platform, dir.path() + "/list", &names, c.budget);
    if (c.taken) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(names, all);
      continue;
    }
    EXPECT_EQ(why.rfind("it is " + std::to_string(text.size()) +
                            " bytes, and its names need more memory than the "
                            "budget of " +
                            memorySizeText(c.budget),
                        0),
              0u)
        << why;
    EXPECT_TRUE(names.empty());
  }
}

}  // namespace
