// What strikes a run while it goes: a second run, a write to a live file,
// a break signal in the middle of one long read, and a reader of the
// report that went away.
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

TEST(OneRunAtATimeTest, SecondRunAndDryRunAreRefusedWhileTheFirstRuns) {
  std::map<std::string, std::string> alone;
  {
    TestDirectory dir;
    dir.write("user.suc", kManyUsers);
    dir.write("score.suc", kScores);
    ASSERT_EQ(dir.run().status, 0);
    alone = dir.snapshot();
  }
  TestDirectory dir;
  dir.write("user.suc", kManyUsers);
  dir.write("score.suc", kScores);
  // Held on its full standard output, with the lock taken.
  StartedRun first = startRun(dir.path(), {});
  ASSERT_TRUE(heldOnFullPipe(first));

  for (const char* mode : {"run", "--dry-run"}) {
    SCOPED_TRACE(mode);
    Runner runner;
    Checked second = runner.run(dir, std::string(mode) == "run"
                                         ? std::vector<std::string>{}
                                         : std::vector<std::string>{mode});
    EXPECT_EQ(second.result.status, 70);
    EXPECT_EQ(failureLine(second.result.output), "Permission denied");
    EXPECT_EQ(second.result.output.find(" was printed."), std::string::npos);
    EXPECT_EQ(second.errors,
              said("another run is using this directory; nothing was "
                   "touched"));
  }

  RunResult done = finishRun(first);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(dir.snapshot(), alone) << "the second run emptied a new file";
}

TEST(ChangedLiveFileTest, AWriteDuringTheRunStopsTheRotation) {
  struct Write {
    const char* name;
    std::string bytes;
    bool removed = false;  ///< instead of a write, the file is removed
  };
  const Write kWrites[] = {
      {"user.suc", userRecord("Cleo", "cleo", dateDaysAgo(0))},
      {"score.suc", "cleo,3\r\n"},
      // Named as the run found them, not as the run asks for them.
      {"user.suc", "", true},
      {"score.suc", "", true},
  };
  for (const Write& write : kWrites) {
    SCOPED_TRACE(std::string(write.name) + (write.removed ? " removed" : ""));
    TestDirectory dir;
    dir.write("user.suc", kManyUsers);
    dir.write("score.suc", kScores);
    Runner runner;
    StartedRun started = runner.start(dir);
    ASSERT_TRUE(heldOnFullPipe(started));
    if (write.removed) {
      ASSERT_EQ(unlink(pathIn(dir, write.name).c_str()), 0);
    } else {
      std::ofstream(pathIn(dir, write.name), std::ios::app) << write.bytes;
    }

    Checked run = runner.finish(started);

    EXPECT_EQ(run.result.status, 75);
    EXPECT_EQ(run.errors,
              said(std::string(write.name) +
                   " changed during the run; nothing was rotated, so that "
                   "change is not lost"));
    bool users = std::string(write.name) == "user.suc";
    EXPECT_EQ(dir.exists(write.name), !write.removed);
    if (!write.removed || !users) {
      EXPECT_TRUE(dir.read("user.suc") ==
                  (users ? kManyUsers + write.bytes : kManyUsers));
    }
    if (!write.removed || users) {
      EXPECT_EQ(dir.read("score.suc"), users ? kScores : kScores + write.bytes);
    }
    EXPECT_FALSE(dir.exists("USER.TCR"));
    EXPECT_FALSE(dir.exists("SCORE.TCR"));
  }
}

TEST(LongReadTest, BreakSignalIsHeardInTheMiddleOfOneField) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    TestDirectory dir;
    dir.write("score.suc", kScores);
    // One field of a terabyte of NUL bytes, which the field read drops: a
    // sparse file costs no disk, and reading it takes minutes.
    dir.write("user.suc", "x");
    ASSERT_EQ(truncate(pathIn(dir, "user.suc").c_str(), off_t{1} << 40), 0);
    Runner runner;
    StartedRun started = runner.start(dir);
    ASSERT_TRUE(waitForOpen(started.pid, pathIn(dir, "user.suc")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(started.pid, signal), 0);

    Checked run = runner.finish(started);

    EXPECT_EQ(run.result.status, 130);
    const std::string kBreak = "*Break*";
    ASSERT_GE(run.result.output.size(), kBreak.size());
    EXPECT_EQ(run.result.output.substr(run.result.output.size() - 7), kBreak);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(dir.read("USER.VLM"), "");
    EXPECT_FALSE(dir.exists("USER.TCR"));
  }
}

TEST(ClosedPipeTest, ARefusedReportEndsTheRunNormally) {
  TestDirectory dir;
  writeLiveFiles(dir);
  Runner runner;

  // Standard output is a pipe nobody reads any more: every write is EPIPE.
  Checked run = runner.run(dir, {}, [] {
    int fds[2];
    return pipe(fds) == 0 && close(fds[0]) == 0 &&
           dup2(fds[1], STDOUT_FILENO) >= 0;
  });

  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(dir.read("USER.TCR"), kUsers);
  EXPECT_EQ(dir.read("SCORE.TCR"), kScores);
  EXPECT_EQ(dir.read("USER.SUC"), kUsers);
}

}  // namespace
