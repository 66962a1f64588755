// Retention and compression of the archive on a small real filesystem:
// --keep leaves the newest day's folders, --compress stores gzip that
// restores to the backups, and a full disk while compressing loses nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/archive_kit.h"
#include "tests/support/e2e.h"

namespace {

// Runs on a real filesystem of its own: --keep leaves the folders of the
// newest day, all of them, --compress stores the backups as gzip that
// restores to them; a full disk while compressing fails the run after the
// rotation and loses nothing.
TEST(RetentionE2eTest, KeepAndCompressOnASmallFilesystem) {
  TestDirectory dir;
  TmpfsMount disk(dir.path(), 2 << 20);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  writeMonth(dir);
  // What is not the archive's own stays.
  ASSERT_EQ(::mkdir((dir.path() + "/arch").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/arch/2001-01-01").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/arch/2001-01-01/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/etc", (dir.path() + "/arch/2000-01-01").c_str()), 0);
  dir.write("arch/notes.txt", "mine\n");
  const std::vector<std::string> options = {"--archive", "arch", "--keep", "1",
                                            "--compress"};
  std::vector<Files> live;
  for (int month = 0; month < 4; ++month) {
    SCOPED_TRACE(month);
    live.push_back(dir.snapshot());
    RunResult run = dir.run(options);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(errorLines(run.errors).at(0),
              "velmora-maint: --keep 1: left arch/2001-01-01 in place: fifo "
              "in it is not a regular file");
  }
  const std::string day = todayFolderName();
  EXPECT_EQ(
      namesIn(dir.path() + "/arch"),
      (std::vector<std::string>{"2000-01-01", "2001-01-01", day, day + "-2",
                                day + "-3", day + "-4", "notes.txt"}));
  Files last = filesIn(dir.path() + "/arch/" + day + "-4");
  EXPECT_EQ(restored(last["USER.TCR.gz"]), live[3]["USER.SUC"]);
  EXPECT_EQ(restored(last["SCORE.TCR.gz"]), live[3]["SCORE.SUC"]);
  EXPECT_EQ(last.count("USER.TCR"), 0u);
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));

  // Full: the compressed copy cannot be written; the backup stays whole
  // and no partial copy is left.
  std::string filler(disk.freeBytes(), 'x');
  dir.write("filler", filler.substr(0, filler.size() - 4 * 4096));
  RunResult full = dir.run(options);
  EXPECT_EQ(full.status, 61) << full.errors;
  EXPECT_NE(full.errors.find("rotated (then failure 61: Disk full)"),
            std::string::npos)
      << full.errors;
  Files stuck = filesIn(dir.path() + "/arch/" + day + "-5");
  EXPECT_EQ(stuck.count("USER.TCR.gz.new"), 0u);
  EXPECT_EQ(stuck["USER.TCR"], live[3]["USER.SUC"]);
}

}  // namespace
