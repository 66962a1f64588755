// The run where the files cannot be reached as it needs: a read-only
// directory, an unreadable user file, a sticky directory, a user file that
// is a directory, and two stored names that differ only in case.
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

TEST(ReadOnlyDirectoryTest, NewFileCannotBeCreated) {
  TestDirectory dir;
  TmpfsMount disk(dir.path(), 64 * kPage);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  const std::string users = userRecord("Anna", "ann", recent());
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,1\r\n");
  ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(failureLine(result.output), "Path/File access error");
  EXPECT_EQ(errorLines(result.errors).at(0),
            "velmora-maint: cannot create USER.VLM empty: Read-only file "
            "system; the filesystem is mounted read-only: remount it "
            "read-write, or run --dry-run, which only reads");
  EXPECT_TRUE(userLines(result.output).empty());
  auto files = dir.snapshot();
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["user.suc"], users);
}

// Runs the binary in `dir` as the unprivileged user nobody; 127 when the
// child could not get there.
RunResult runAsNobody(const TestDirectory& dir) {
  return finishRun(startRun(dir.path(), {}, {}, [] {
    return setgid(65534) == 0 && setuid(65534) == 0;
  }));
}

TEST(UnreadableUserFileTest, EndsWithAccessError) {
  TestDirectory dir;
  const std::string users = userRecord("Anna", "ann", recent());
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,1\r\n");
  ASSERT_EQ(chmod((dir.path() + "/user.suc").c_str(), 0), 0);

  // Root reads any file whatever its mode, so the run drops to nobody.
  RunResult result;
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    result = runAsNobody(dir);
    if (result.status == 127) {
      GTEST_SKIP() << "cannot run the binary here as nobody";
    }
  } else {
    result = dir.run();
  }

  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(failureLine(result.output), "Path/File access error");
  EXPECT_EQ(result.errors,
            "velmora-maint: cannot open user.suc for reading: Permission "
            "denied; check the owner and mode of the file and of the "
            "directory\n");
  ASSERT_EQ(chmod((dir.path() + "/user.suc").c_str(), 0644), 0);
  auto files = dir.snapshot();
  EXPECT_EQ(files.size(), 2u) << "nothing created";
  EXPECT_EQ(files["user.suc"], users);
}

TEST(StickyDirectoryTest, ARenameTheKernelRefusesIsPermissionDenied) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the live files to another account";
  }
  // /tmp's shape: world-writable and sticky, the live files root's. nobody
  // may read them and write the new files, but not rename root's files.
  TestDirectory dir;
  const std::string users = userRecord("Anna", "ann", recent());
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,1\r\n");
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);

  RunResult result = runAsNobody(dir);
  if (result.status == 127) {
    GTEST_SKIP() << "cannot run the binary here as nobody";
  }

  EXPECT_EQ(result.status, 70) << "not 58: no backup is in the way";
  EXPECT_EQ(failureLine(result.output), "Permission denied");
  EXPECT_EQ(errorLines(result.errors).at(0),
            "velmora-maint: cannot rename user.suc to USER.TCR: Operation not "
            "permitted; check the owner and mode of the directory (where it "
            "is sticky, only the file's owner or root may rename it)");
  auto files = dir.snapshot();
  EXPECT_EQ(files["user.suc"], users) << "the live files stay live";
  EXPECT_EQ(files["score.suc"], "ann,1\r\n");
  EXPECT_EQ(files.count("USER.TCR"), 0u);
}

TEST(UserFileIsADirectoryTest, EndsWithAccessError) {
  TestDirectory dir;
  ASSERT_EQ(mkdir((dir.path() + "/user.suc").c_str(), 0755), 0);
  dir.write("score.suc", "ann,1\r\n");

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(failureLine(result.output), "Path/File access error");
  auto files = dir.snapshot();
  EXPECT_EQ(files.size(), 2u) << "nothing created";
  EXPECT_EQ(files["user.suc"], "<not a file>");
}

// Two stored names that only a case-blind file system would merge: the
// exact upper-case form is the one the run reaches, and the other one is
// never touched; its presence stops the rotation before the first rename, so
// that the directory is never left half rotated.
TEST(NamesDifferingInCaseTest, UpperCaseFileWins) {
  TestDirectory dir;
  const std::string upper = userRecord("Upper", "u", recent());
  const std::string lower = userRecord("Lower", "l", recent());
  dir.write("USER.SUC", upper);
  dir.write("user.suc", lower);
  dir.write("score.suc", "u,1\r\n");

  RunResult result = dir.run();

  EXPECT_EQ(userLines(result.output).front(), "Upper was printed.");
  EXPECT_EQ(result.output.find("Lower"), std::string::npos);
  EXPECT_EQ(result.status, 58);
  EXPECT_EQ(failureLine(result.output), "File already exists");
  auto files = dir.snapshot();
  EXPECT_EQ(files.count("USER.TCR"), 0u) << "renamed before the check";
  EXPECT_EQ(files["USER.SUC"], upper);
  EXPECT_EQ(files["user.suc"], lower);
  EXPECT_EQ(files["USER.VLM"], upper);
  EXPECT_EQ(files["score.suc"], "u,1\r\n");
}

}  // namespace
