#include "maintenance/spare_list.h"

#include <sys/stat.h>

#include "gtest/gtest.h"
#include "platform/posix_platform.h"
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
  std::unique_ptr<FileSystem> files = newPosixFileSystem();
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
    EXPECT_EQ(loadSpareList(*files, c.path, &names), c.why);
    EXPECT_EQ(names, *c.why == '\0' ? std::vector<std::string>{"ANNA"}
                                    : std::vector<std::string>{});
  }
}

}  // namespace
