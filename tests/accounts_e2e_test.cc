// The run's account: the new live files keep the owner and mode of the
// files they replace, whoever runs it, and an account at its limit of
// processes gets the run it would have got.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/safety_kit.h"

namespace {

TEST(OwnerTest, NewLiveFilesKeepTheOwnerAndModeOfTheFilesTheyReplace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files to nobody";
  }
  struct Case {
    const char* what;
    bool asNobody;
    uid_t liveOwner;  ///< of the live files; their group goes with it
    mode_t userMode;
    mode_t scoreMode;
    mode_t umask;
  };
  const Case kCases[] = {
      {"root, 0640 and 0600", false, kNobody, 0640, 0600, 022},
      {"root, 0600 and 0640", false, kNobody, 0600, 0640, 022},
      {"nobody under umask 077", true, kNobody, 0644, 0660, 077},
      // Not root, the run cannot give files away: it keeps the mode and
      // goes on.
      {"nobody on root's files", true, 0, 0644, 0644, 077},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    writeLiveFiles(dir);
    for (auto [name, mode] : {std::pair{"user.suc", c.userMode},
                              std::pair{"score.suc", c.scoreMode}}) {
      ASSERT_EQ(chown(pathIn(dir, name).c_str(), c.liveOwner,
                      c.liveOwner == kNobody ? kNoGroup : 0),
                0);
      ASSERT_EQ(chmod(pathIn(dir, name).c_str(), mode), 0);
    }
    if (c.asNobody) {
      ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    }
    Runner runner;

    Checked run = runner.run(dir, {}, [&c] {
      umask(c.umask);
      return !c.asNobody || (setgid(kNoGroup) == 0 && setuid(kNobody) == 0);
    });

    if (run.result.status == 127) {
      GTEST_SKIP() << "cannot run the binary here as nobody";
    }
    ASSERT_EQ(run.result.status, 0) << run.errors;
    for (auto [name, mode] : {std::pair{"USER.SUC", c.userMode},
                              std::pair{"SCORE.SUC", c.scoreMode}}) {
      SCOPED_TRACE(name);
      struct stat st;
      ASSERT_EQ(stat(pathIn(dir, name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(st.st_gid, kNoGroup) << "nobody's own group, or the live one";
      EXPECT_EQ(st.st_mode & 07777, mode);
    }
  }
}

// An account at its limit of processes (a product account with a low
// ulimit -u, a container's pids limit) gets no thread: the run does the
// work on its own thread and ends as it would have.
TEST(ThreadLimitTest, ARunThatCanStartNoThreadEndsAsAnyOther) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the binary as nobody";
  }
  // Over 2 MiB of score lines, enough for the run to want threads.
  std::string scores = kScores;
  for (int i = 0; i < 300000; ++i) {
    scores += "ann,1\r\n";
  }
  TestDirectory alone;
  alone.write("user.suc", kUsers);
  alone.write("score.suc", scores);
  Runner runner;
  ASSERT_EQ(runner.run(alone).result.status, 0);

  TestDirectory dir;
  dir.write("user.suc", kUsers);
  dir.write("score.suc", scores);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  for (const char* name : {"user.suc", "score.suc"}) {
    ASSERT_EQ(chown(pathIn(dir, name).c_str(), kNobody, kNoGroup), 0);
  }

  Checked run = runner.run(dir, {}, [] {
    // A sanitizer build's leak check needs a thread of its own at the exit.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    rlimit none = {1, 1};  // the process itself and nothing more
    return setgid(kNoGroup) == 0 && setuid(kNobody) == 0 &&
           setrlimit(RLIMIT_NPROC, &none) == 0;
  });

  if (run.result.status == 127) {
    GTEST_SKIP() << "cannot run the binary here as nobody";
  }
  EXPECT_EQ(run.result.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(dir.snapshot(), alone.snapshot());
}

}  // namespace
