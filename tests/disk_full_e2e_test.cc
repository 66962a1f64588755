// The run on a disk that fills: during the user file, during the score
// file and at the close. Each case checks the failure, the report, the exit
// status, and that the live files are as they were.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/tmpfs_mount.h"
#include "tests/support/e2e.h"
#include "tests/support/faults_kit.h"

namespace {

using namespace faults_kit;

std::size_t pagesFor(std::size_t bytes) {
  return (bytes + kPage - 1) / kPage;
}

// What a disk-full run must leave: the live files as they were, nothing
// renamed, and each new file a prefix of what it would have held.
void expectLiveFilesUntouched(const TestDirectory& dir,
                              const std::string& users,
                              const std::string& scores) {
  EXPECT_EQ(dir.read("user.suc"), users);
  EXPECT_EQ(dir.read("score.suc"), scores);
  EXPECT_FALSE(dir.exists("USER.TCR"));
  EXPECT_FALSE(dir.exists("SCORE.TCR"));
}

// The room runs out while the user file is written: after a few pages, and
// after megabytes, where the blocks are written beside the run. The failure
// strikes all the same, and the new file holds what fitted.
TEST(DiskFullTest, FillingDuringTheUserFileEndsWithDiskFull) {
  struct Case {
    const char* what;
    std::size_t userBytes;
    std::size_t room;  ///< pages left for the new files
  };
  const Case kCases[] = {
      {"a few pages", 6 * kPage, 2},
      {"megabytes", std::size_t{12} << 20, pagesFor(std::size_t{10} << 20)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    const std::string users = carriedUsers(c.userBytes, "nobody");
    const std::string scores = "ann,1\r\n";
    TmpfsMount disk(
        dir.path(),
        (pagesFor(users.size()) + pagesFor(scores.size()) + c.room) * kPage);
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.error();
    }
    dir.write("user.suc", users);
    dir.write("score.suc", scores);
    ASSERT_EQ(disk.freeBytes(), c.room * kPage);

    RunResult result = dir.run();

    EXPECT_EQ(result.status, 61);
    EXPECT_EQ(failureLine(result.output), "Disk full");
    EXPECT_EQ(errorLines(result.errors).at(0),
              "velmora-maint: cannot write USER.VLM: No space left on device; "
              "make room on the disk and run again");
    expectLiveFilesUntouched(dir, users, scores);
    // Nobody's scores match, so the user file had the whole room.
    EXPECT_EQ(dir.read("USER.VLM"), users.substr(0, c.room * kPage));
    EXPECT_EQ(dir.read("SCORE.VLM"), "");
    std::vector<std::string> report = userLines(result.output);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.front(), "User0 was printed.");
  }
}

TEST(DiskFullTest, FillingDuringTheScoreFileEndsWithDiskFull) {
  TestDirectory dir;
  // One user of more than a block, so that the new user file has its page
  // before the score lines take the rest.
  std::string users = "Anna,ann," + std::string(700, 'x') + ",4,5," + recent() +
                      ",7,8,9,10,11,12,13,14,15\r\n";
  std::string scores;
  while (scores.size() < 5 * kPage) {
    scores += "ann," + std::to_string(scores.size()) + "\r\n";
  }
  const std::size_t room = 3;
  TmpfsMount disk(
      dir.path(),
      (pagesFor(users.size()) + pagesFor(scores.size()) + room) * kPage);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  dir.write("user.suc", users);
  dir.write("score.suc", scores);
  ASSERT_EQ(disk.freeBytes(), room * kPage);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 61);
  EXPECT_EQ(failureLine(result.output), "Disk full");
  EXPECT_EQ(userLines(result.output).front(), "Anna was printed.");
  expectLiveFilesUntouched(dir, users, scores);
  std::string newUser = dir.read("USER.VLM");
  EXPECT_EQ(newUser.substr(0, 5), "Anna\r");
  EXPECT_EQ(std::count(newUser.begin(), newUser.end(), '\n'), 15)
      << "the end steps wrote the whole user into its page";
  EXPECT_EQ(dir.read("SCORE.VLM"), scores.substr(0, (room - 1) * kPage));
}

TEST(DiskFullTest, FillingAtTheCloseEndsWithDiskFull) {
  TestDirectory dir;
  // A page and a bit of new user file: the last bytes wait for the close.
  std::string users = carriedUsers(kPage + 100, "nobody");
  ASSERT_LT(users.size() % 512, 400u) << "the tail must fit in one block";
  const std::string scores = "ann,1\r\n";
  TmpfsMount disk(
      dir.path(),
      (pagesFor(users.size()) + pagesFor(scores.size()) + 1) * kPage);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  dir.write("user.suc", users);
  dir.write("score.suc", scores);
  ASSERT_EQ(disk.freeBytes(), kPage);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 61);
  EXPECT_EQ(failureLine(result.output), "Disk full");
  std::size_t userCount = static_cast<std::size_t>(
      std::count(users.begin(), users.end(), '\n') / 15);
  EXPECT_EQ(userLines(result.output).size(), userCount)
      << "every user was handled before the close failed";
  expectLiveFilesUntouched(dir, users, scores);
  EXPECT_EQ(dir.read("USER.VLM"), users.substr(0, kPage));
}

}  // namespace
