// A large run killed with SIGKILL at many points: during the loop, before
// the file syncs and before each rename. The originals must always be in the
// directory in full, and the recovery steps of the README must bring the
// directory back to a state where the next run succeeds.
//
// The points are found without timing: the run is traced and killed when it
// enters the Nth call of a chosen kind, before that call does anything.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

#if defined(__x86_64__)

enum class Traced { killed, exited, cannotTrace };

// Runs the binary in `dir` and kills it on entering the `occurrence`th
// system call among `calls`; `seen` counts those calls entered.
Traced runAndKillAt(const TestDirectory& dir, std::initializer_list<long> calls,
                    int occurrence, int* seen) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    setsid();
    if (chdir(dir.path().c_str()) != 0 ||
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(126);
    }
    execl(binaryPath(), binaryPath(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    return Traced::cannotTrace;  // the child never reached its exec
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  bool entering = true;
  *seen = 0;
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr,
           reinterpret_cast<void*>(static_cast<long>(signal)));
    signal = 0;
    if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) ||
        WIFSIGNALED(status)) {
      return Traced::exited;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    if (entering) {
      user_regs_struct regs;
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      for (long call : calls) {
        if (static_cast<long>(regs.orig_rax) == call && ++*seen == occurrence) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          return Traced::killed;
        }
      }
    }
    entering = !entering;
  }
}

const std::initializer_list<long> kWrites = {SYS_write};
const std::initializer_list<long> kSyncs = {SYS_fsync, SYS_fdatasync};
// A file system without the no-replace flag renames by link and unlink.
const std::initializer_list<long> kRenames = {
    SYS_renameat2, SYS_rename, SYS_renameat, SYS_link, SYS_linkat};

bool exists(const TestDirectory& dir, const std::string& name) {
  return dir.exists(name);
}

void renameIn(const TestDirectory& dir, const std::string& from,
              const std::string& to) {
  ASSERT_FALSE(exists(dir, to)) << to;
  ASSERT_EQ(std::rename((dir.path() + "/" + from).c_str(),
                        (dir.path() + "/" + to).c_str()),
            0)
      << from;
}

// The README's recovery steps, as a sysop would carry them out.
void recover(const TestDirectory& dir) {
  bool started = !exists(dir, "USER.SUC") || !exists(dir, "SCORE.SUC") ||
                 (!exists(dir, "USER.VLM") && exists(dir, "SCORE.VLM"));
  if (!started) {
    std::filesystem::remove(dir.path() + "/USER.VLM");
    std::filesystem::remove(dir.path() + "/SCORE.VLM");
    return;
  }
  if (!exists(dir, "USER.SUC")) {
    renameIn(dir, "USER.VLM", "USER.SUC");
  }
  if (!exists(dir, "SCORE.TCR")) {
    renameIn(dir, "SCORE.SUC", "SCORE.TCR");
  }
  if (exists(dir, "SCORE.VLM")) {
    renameIn(dir, "SCORE.VLM", "SCORE.SUC");
  }
}

// Keeps the backups somewhere the next run does not look.
void moveBackupsAway(const TestDirectory& dir) {
  std::filesystem::create_directory(dir.path() + "/saved");
  for (const char* name : {"USER.TCR", "SCORE.TCR"}) {
    if (exists(dir, name)) {
      std::filesystem::remove(dir.path() + "/saved/" + name);
      std::filesystem::rename(dir.path() + "/" + name,
                              dir.path() + "/saved/" + name);
    }
  }
}

TEST(CrashTest, KilledAnywhereTheOriginalsSurviveAndRecoveryWorks) {
  std::string users;
  std::string scores;
  // Enough users that the new user file takes several write blocks, so
  // that kills land inside the loop too.
  for (int i = 0; i < 16000; ++i) {
    std::string key = "k" + std::to_string(i);
    bool carried = i % 3 != 0;
    users += userRecord("User" + std::to_string(i), key,
                        carried ? dateDaysAgo(1) : dateMonthsFromToday(-3, 1));
    if (i % 20 == 0) {
      scores += key + "," + std::to_string(i) + "\r\n";
    }
  }
  // The finished rotation, for comparison.
  std::string newUsers;
  std::string newScores;
  {
    TestDirectory dir;
    dir.write("USER.SUC", users);
    dir.write("SCORE.SUC", scores);
    ASSERT_EQ(dir.run().status, 0);
    newUsers = dir.read("USER.SUC");
    newScores = dir.read("SCORE.SUC");
  }

  // Writes of a whole run, to spread the kills over the loop.
  int writes = 0;
  {
    TestDirectory dir;
    dir.write("USER.SUC", users);
    dir.write("SCORE.SUC", scores);
    if (runAndKillAt(dir, kWrites, 0, &writes) == Traced::cannotTrace) {
      GTEST_SKIP() << "system calls cannot be traced here";
    }
    ASSERT_GE(writes, 3);
  }

  struct Point {
    std::string what;
    std::initializer_list<long> calls;
    int occurrence;
  };
  const Point kPoints[] = {
      {"first write", kWrites, 1},
      {"a quarter of the writes", kWrites, writes / 4},
      {"half of the writes", kWrites, writes / 2},
      {"three quarters of the writes", kWrites, writes * 3 / 4},
      {"last write", kWrites, writes},
      {"user file sync", kSyncs, 1},
      {"score file sync", kSyncs, 2},
      {"rename 1", kRenames, 1},
      {"rename 2", kRenames, 2},
      {"rename 3", kRenames, 3},
      {"rename 4", kRenames, 4},
      {"directory sync", kSyncs, 3},
  };
  for (const Point& point : kPoints) {
    SCOPED_TRACE(point.what);
    TestDirectory dir;
    dir.write("USER.SUC", users);
    dir.write("SCORE.SUC", scores);

    int seen = 0;
    Traced traced = runAndKillAt(dir, point.calls, point.occurrence, &seen);
    if (traced == Traced::cannotTrace) {
      GTEST_SKIP() << "system calls cannot be traced here";
    }
    ASSERT_EQ(traced, Traced::killed) << "the run ended before that point";

    auto files = dir.snapshot();
    bool userRotated = files.count("USER.TCR") != 0;
    EXPECT_TRUE(files[userRotated ? "USER.TCR" : "USER.SUC"] == users)
        << "the original user file is not there in full";
    bool scoreRotated = files.count("SCORE.TCR") != 0;
    EXPECT_TRUE(files[scoreRotated ? "SCORE.TCR" : "SCORE.SUC"] == scores)
        << "the original score file is not there in full";
    for (const char* name : {"USER.VLM", "SCORE.VLM"}) {
      if (files.count(name) != 0) {
        const std::string& whole = name[0] == 'U' ? newUsers : newScores;
        EXPECT_EQ(whole.compare(0, files[name].size(), files[name]), 0)
            << name << " holds what was not written";
        if (userRotated) {
          EXPECT_TRUE(files[name] == whole)
              << name << " incomplete at a rename";
        }
      }
    }

    // Recovered, the directory is as before the run or as after a
    // normal end.
    recover(dir);
    auto recovered = dir.snapshot();
    if (recovered.count("USER.TCR") != 0) {
      EXPECT_TRUE(recovered["USER.SUC"] == newUsers);
      EXPECT_TRUE(recovered["SCORE.SUC"] == newScores);
      EXPECT_TRUE(recovered["USER.TCR"] == users);
      EXPECT_TRUE(recovered["SCORE.TCR"] == scores);
    } else {
      EXPECT_TRUE(recovered["USER.SUC"] == users);
      EXPECT_TRUE(recovered["SCORE.SUC"] == scores);
      EXPECT_EQ(recovered.count("SCORE.TCR"), 0u);
    }
    EXPECT_EQ(recovered.count("USER.VLM") + recovered.count("SCORE.VLM"), 0u);
    moveBackupsAway(dir);
    RunResult rerun = dir.run();
    EXPECT_EQ(rerun.status, 0) << rerun.output.substr(
        rerun.output.size() > 200 ? rerun.output.size() - 200 : 0);
  }
}

#else

TEST(CrashTest, KilledAnywhereTheOriginalsSurviveAndRecoveryWorks) {
  GTEST_SKIP() << "the kill points are found by tracing x86-64 system calls";
}

#endif

}  // namespace
