// The archive over reruns: three runs on one day keep each other and last
// month, and the run after a kill cleans what the killed one left.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/archive_accounts_kit.h"
#include "tests/support/archive_kit.h"
#include "tests/support/e2e.h"

namespace {

using namespace archive_accounts;

// Three runs on one day with --keep 2 (by hand, or a timer retried): the
// folders of that day count as one day, so the first run's, which holds
// the only copy of the users it dropped, stays, and last month's too.
TEST(RerunRetentionE2eTest, ThreeRunsOnOneDayKeepEachOtherAndLastMonth) {
  TestDirectory dir;
  const std::string arch = dir.path() + "/arch";
  ASSERT_EQ(mkdir(arch.c_str(), 0700), 0);
  for (int month : {-1, -2}) {
    std::string folder = arch + "/" + monthFolder(month);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(
        writeFile(folder + "/USER.TCR", "month " + std::to_string(month)));
  }
  writeMonth(dir, 1, nullptr);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    RunResult result = dir.run({"--archive", "arch", "--keep", "2"});
    ASSERT_EQ(result.status, 0) << result.errors;
    startNextMonth(dir, run + 1, nullptr);
  }
  const std::string today = todayFolderName();
  EXPECT_EQ(dir.names("arch"),
            (std::vector<std::string>{monthFolder(-1), today, today + "-2",
                                      today + "-3"}));
  EXPECT_EQ(
      slurp(arch + "/" + today + "/dropped.csv"),
      "name,record date,line,reason\r\nBob1," + old() + ",16,month rule\r\n");
}

// A kill while the record is written leaves NAME.new in the dated folder:
// the next run removes it from a folder of the run's own, and names it,
// leaving it, in a folder of another account.
TEST(KilledRecordE2eTest, TheNextRunCleansWhatAKillLeft) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to plant as nobody";
  }
  TestDirectory dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string arch = dir.path() + "/arch";
  ASSERT_EQ(mkdir(arch.c_str(), 0755), 0);
  ASSERT_EQ(chmod(arch.c_str(), 01777), 0);
  const std::string mine = arch + "/" + monthFolder(-1);
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(mine + "/SCORE.TCR", "scores\r\n"));
  ASSERT_TRUE(writeFile(mine + "/SCORE.TCR.gz.new", "half a gzip"));
  ASSERT_TRUE(writeFile(mine + "/report.txt.new", "half a report"));
  const std::string theirs = arch + "/" + monthFolder(-2);
  ASSERT_TRUE(asNobody([&] {
    return mkdir(theirs.c_str(), 0755) == 0 &&
           writeFile(theirs + "/dropped.csv.new", "theirs");
  }));
  writeMonth(dir, 0, nullptr);

  RunResult run = dir.run({"--archive", "arch"});

  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(dir.names("arch/" + monthFolder(-1)),
            std::vector<std::string>{"SCORE.TCR"});
  EXPECT_EQ(dir.names("arch/" + monthFolder(-2)),
            std::vector<std::string>{"dropped.csv.new"});
  EXPECT_EQ(errorLines(run.errors).at(0),
            "velmora-maint: --archive arch: left arch/" + monthFolder(-2) +
                "/dropped.csv.new, a file an interrupted run left half "
                "written, in a folder of another account (user 65534)");
}

}  // namespace
