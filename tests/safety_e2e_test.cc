// The run in a directory that other accounts can write: planted links,
// FIFOs and devices, a second run, the owners and modes of the live files,
// a live file written under the run, signals during one long read, and a
// reader of the report that went away. Each case checks the status, the line
// on standard error and that nothing outside the run's own files changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

// A run still going after this long has hung; the alarm ends it and the
// test fails on its status.
constexpr unsigned kHangSeconds = 30;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

struct Checked {
  RunResult result;
  std::string errors;   ///< standard error but the summary line
  std::string summary;  ///< the summary line a run that read users ends with
};

// Whether a line of standard error is the run's closing summary.
bool isSummary(const std::string& line) {
  return line.find(" read, ") != std::string::npos &&
         line.find(" score line") != std::string::npos;
}

// Runs the binary in a directory with standard error caught; `more` runs in
// the child before it becomes the binary (false: exit 127).
class Runner {
 public:
  StartedRun start(const TestDirectory& dir,
                   const std::vector<std::string>& arguments = {},
                   const std::function<bool()>& more = {}) const {
    std::string errors = errors_;
    return startRun(dir.path(), arguments, {}, [errors, more] {
      int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
        return false;
      }
      close(fd);
      alarm(kHangSeconds);
      return !more || more();
    });
  }
  Checked finish(StartedRun started) const {
    Checked checked;
    checked.result = finishRun(started);
    for (const std::string& line : errorLines(slurp(errors_))) {
      (isSummary(line) ? checked.summary : checked.errors) += line + "\n";
    }
    return checked;
  }
  Checked run(const TestDirectory& dir,
              const std::vector<std::string>& arguments = {},
              const std::function<bool()>& more = {}) const {
    return finish(start(dir, arguments, more));
  }

 private:
  TestDirectory scratch_;
  std::string errors_ = scratch_.path() + "/stderr";
};

// True once the process has `path` open (ten seconds at most): the new
// files have no name while the run writes them, so this is how a test
// knows the run is reading.
bool waitForOpen(pid_t pid, const std::string& path) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int waited = 0; waited < 10000; waited += 10) {
    std::error_code ignored;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ignored)) {
      if (std::filesystem::read_symlink(fd.path(), ignored) == path) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string said(const std::string& line) {
  return "velmora-maint: " + line + "\n";
}

const std::string kAnna = userRecord("Anna", "ann", dateDaysAgo(0));
const std::string kUsers = kAnna + userRecord("Bob", "bob", dateDaysAgo(1));
const std::string kScores = "ann,1\r\nbob,2\r\n";

void writeLiveFiles(const TestDirectory& dir) {
  dir.write("user.suc", kUsers);
  dir.write("score.suc", kScores);
}

// Users enough that the report overfills the pipe of standard output: a
// run started and not yet finished then waits on the full pipe in the
// middle of its users, held by a real condition instead of a pause.
const std::string kManyUsers = [] {
  std::string users;
  for (int i = 0; i < 20000; ++i) {
    users += userRecord("User " + std::to_string(i), "k" + std::to_string(i),
                        dateDaysAgo(1));
  }
  return users;
}();

bool waitFor(const std::function<bool()>& done) {
  for (int waited = 0; waited < 10000; waited += 10) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// True once the run waits on its full standard output.
bool heldOnFullPipe(const StartedRun& started) {
  return waitFor([&] {
    int pending = 0;
    ioctl(started.output, FIONREAD, &pending);
    return pending > fcntl(started.output, F_GETPIPE_SZ) - 4096;
  });
}

void expectLiveFilesKept(const TestDirectory& dir) {
  EXPECT_EQ(dir.read("user.suc"), kUsers);
  EXPECT_EQ(dir.read("score.suc"), kScores);
  EXPECT_FALSE(dir.exists("USER.TCR"));
  EXPECT_FALSE(dir.exists("SCORE.TCR"));
}

std::string pathIn(const TestDirectory& dir, const std::string& name) {
  return dir.path() + "/" + name;
}

TEST(PlantedNewFileTest, LinkInAnyLetterCaseIsNeverWrittenThrough) {
  const char* const kNames[] = {"USER.VLM",  "user.vlm",  "User.Vlm",
                                "SCORE.VLM", "score.vlm", "sCoRe.VlM"};
  const std::string kPrecious = "root's own bytes\n";
  for (const char* name : kNames) {
    for (const char* mode : {"run", "--dry-run"}) {
      SCOPED_TRACE(std::string(name) + " " + mode);
      TestDirectory dir;
      TestDirectory elsewhere;
      writeLiveFiles(dir);
      elsewhere.write("target", kPrecious);
      const std::string target = pathIn(elsewhere, "target");
      ASSERT_EQ(symlink(target.c_str(), pathIn(dir, name).c_str()), 0);
      Runner runner;

      Checked run = runner.run(dir, std::string(mode) == "run"
                                        ? std::vector<std::string>{}
                                        : std::vector<std::string>{mode});

      EXPECT_EQ(run.result.status, 75);
      EXPECT_EQ(failureLine(run.result.output), "Path/File access error");
      EXPECT_EQ(run.errors, said(std::string(name) +
                                 " is a symbolic link; refusing to write "
                                 "through it"));
      EXPECT_EQ(elsewhere.read("target"), kPrecious);
      expectLiveFilesKept(dir);
      char link[4096] = {};
      EXPECT_EQ(readlink(pathIn(dir, name).c_str(), link, sizeof link - 1),
                static_cast<ssize_t>(target.size()));
      EXPECT_EQ(link, target) << "the link itself is left as it was";
    }
  }
}

TEST(PlantedNewFileTest, DanglingLinkSecondNameFifoOrDirectoryIsRefused) {
  struct Plant {
    const char* what;
    std::function<int(const std::string& at, const std::string& target)> make;
    const char* refusal;
  };
  const Plant kPlants[] = {
      {"dangling link",
       [](const std::string& at, const std::string& target) {
         return symlink((target + ".missing").c_str(), at.c_str());
       },
       "USER.VLM is a symbolic link; refusing to write through it"},
      {"second name",
       [](const std::string& at, const std::string& target) {
         return link(target.c_str(), at.c_str());
       },
       "USER.VLM has 2 names (hard links); refusing to write to it"},
      {"FIFO",
       [](const std::string& at, const std::string&) {
         return mkfifo(at.c_str(), 0666);
       },
       "USER.VLM is a FIFO, not a regular file; refusing to write to it"},
      {"directory",
       [](const std::string& at, const std::string&) {
         return mkdir(at.c_str(), 0777);
       },
       "USER.VLM is a directory, not a regular file; refusing to write to "
       "it"},
  };
  const std::string kPrecious = "root's own bytes\n";
  for (const Plant& plant : kPlants) {
    SCOPED_TRACE(plant.what);
    TestDirectory dir;
    // The same file system, so that a hard link can be made.
    const std::string target = dir.path() + ".target";
    std::ofstream(target) << kPrecious;
    writeLiveFiles(dir);
    ASSERT_EQ(plant.make(pathIn(dir, "USER.VLM"), target), 0);
    Runner runner;

    Checked run = runner.run(dir);

    EXPECT_EQ(run.result.status, 75);
    EXPECT_EQ(run.errors, said(plant.refusal));
    EXPECT_EQ(slurp(target), kPrecious);
    EXPECT_NE(access((target + ".missing").c_str(), F_OK), 0)
        << "nothing created where a link points";
    expectLiveFilesKept(dir);
    EXPECT_FALSE(dir.exists("SCORE.VLM")) << "refused before it";
    unlink(target.c_str());
  }
}

TEST(LiveFileTest, FifoOrDeviceIsRefusedAtOnceAndTheDryRunAgrees) {
  struct Plant {
    const char* name;
    bool fifo;  ///< else a link to /dev/zero, which never ends
    const char* refusal;
  };
  const Plant kPlants[] = {
      {"user.suc", true,
       "user.suc is a FIFO, not a regular file; refusing to read it"},
      {"user.suc", false,
       "user.suc is a device, not a regular file; refusing to read it"},
      {"score.suc", true,
       "score.suc is a FIFO, not a regular file; refusing to read it"},
      {"score.suc", false,
       "score.suc is a device, not a regular file; refusing to read it"},
  };
  for (const Plant& plant : kPlants) {
    for (bool dryRun : {false, true}) {
      SCOPED_TRACE(std::string(plant.name) + (plant.fifo ? " FIFO" : " zero") +
                   (dryRun ? " dry run" : ""));
      TestDirectory dir;
      writeLiveFiles(dir);
      const std::string at = pathIn(dir, plant.name);
      ASSERT_EQ(unlink(at.c_str()), 0);
      ASSERT_EQ(plant.fifo ? mkfifo(at.c_str(), 0666)
                           : symlink("/dev/zero", at.c_str()),
                0);
      Runner runner;

      Checked run =
          runner.run(dir, dryRun ? std::vector<std::string>{"--dry-run"}
                                 : std::vector<std::string>{});

      EXPECT_EQ(run.result.status, 75);
      EXPECT_EQ(failureLine(run.result.output), "Path/File access error");
      // The dry run reads the live files where they are: the same words.
      EXPECT_EQ(run.errors, said(plant.refusal));
      EXPECT_FALSE(dir.exists("USER.TCR"));
      EXPECT_FALSE(dir.exists("SCORE.TCR"));
      if (std::string(plant.name) == "user.suc") {
        EXPECT_FALSE(dir.exists("USER.VLM")) << "refused before it";
      }
    }
  }
}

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

// Runs the binary in `dir` with its clock starting at `when`.
RunResult runUnderFakedClock(const TestDirectory& dir, const std::string& when,
                             const std::vector<std::string>& arguments = {}) {
  return dir.run(arguments, fakedClock(when));
}

TEST(FakedClockTest, MonthlyRunsUnderFaketimeRotateAsUnderTheRealClock) {
  if (fakedClock("2027-01-20 10:00:00").empty()) {
    GTEST_SKIP() << "no faked clock here (faketime, outside the sanitizers)";
  }
  TestDirectory dir;
  const std::string anna = userRecord("Anna", "ann", "01-05-2027");
  dir.write("user.suc", anna + userRecord("Bob", "bob", "10-01-2026"));
  dir.write("score.suc", "ann,1\r\nbob,2\r\n");

  RunResult january = runUnderFakedClock(dir, "2027-01-20 10:00:00");
  ASSERT_EQ(january.status, 0) << january.errors;
  EXPECT_EQ(errorLines(january.errors).back(),
            "velmora-maint: 2 users read, 1 kept, 1 dropped, 1 score line "
            "carried; rotated");
  EXPECT_EQ(dir.read("USER.SUC"), anna);
  EXPECT_EQ(dir.read("SCORE.SUC"), "ann,1\r\n");

  // A month later by the faked clock: Anna's date is old now. Last month's
  // backups go first into the folder of the day they were made (the file
  // system's times are not faked: really today), this run's own into one
  // named after the faked day.
  const std::string madeFolder = changeDayFolderName(dir.path() + "/USER.TCR");
  RunResult february =
      runUnderFakedClock(dir, "2027-02-20 10:00:00", {"--archive", "old"});
  ASSERT_EQ(february.status, 0) << february.errors;
  EXPECT_EQ(errorLines(february.errors).back(),
            "velmora-maint: 1 user read, 0 kept, 1 dropped, 0 score lines "
            "carried; rotated");
  EXPECT_EQ(dir.read("USER.SUC"), "");
  EXPECT_FALSE(dir.exists("USER.TCR"));
  EXPECT_EQ(slurp(dir.path() + "/old/" + madeFolder + "/USER.TCR"),
            anna + userRecord("Bob", "bob", "10-01-2026"));
  EXPECT_EQ(slurp(dir.path() + "/old/2027-02-20/USER.TCR"), anna);
  EXPECT_EQ(slurp(dir.path() + "/old/2027-02-20/dropped.csv"),
            "name,record date,line,reason\r\nAnna,01-05-2027,1,month rule\r\n");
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

// A writer of the directory that puts a file of its own under the name of a
// new file while the run writes it gets neither the records nor a live file.
TEST(SwappedNewFileTest, AFileOfAnothersInPlaceOfANewFileIsRefused) {
  for (const char* name : {"USER.VLM", "SCORE.VLM"}) {
    SCOPED_TRACE(name);
    TestDirectory dir;
    dir.write("user.suc", kManyUsers);
    dir.write("score.suc", kScores);
    Runner runner;
    StartedRun started = runner.start(dir);
    ASSERT_TRUE(heldOnFullPipe(started));
    dir.write("planted", "planted\r\n");
    ASSERT_EQ(
        std::rename(pathIn(dir, "planted").c_str(), pathIn(dir, name).c_str()),
        0);

    Checked run = runner.finish(started);

    EXPECT_EQ(run.result.status, 75);
    EXPECT_EQ(run.errors, said(std::string(name) +
                               " was made by someone else during the run; "
                               "refusing to replace it or make it live"));
    EXPECT_TRUE(dir.read("user.suc") == kManyUsers);
    EXPECT_EQ(dir.read("score.suc"), kScores);
    EXPECT_FALSE(dir.exists("SCORE.TCR"));
    EXPECT_EQ(dir.read(name), "planted\r\n");
    EXPECT_FALSE(dir.exists("USER.TCR"));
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
