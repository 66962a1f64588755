// A large run killed with SIGKILL at many points: during the loop, at the
// file syncs, around the journal and just before and after each rename. The
// originals must always be in the directory in full; the next run must touch
// nothing while a rotation is half done, and `--recover` must leave the
// directory byte for byte as an uninterrupted run does, however often it is
// killed itself.
//
// The points are found without timing: the run is traced and stopped when
// it enters the Nth call of a chosen kind, before that call does anything.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/archive_kit.h"
#include "tests/support/e2e.h"
#include "tests/support/kill_at_call.h"

namespace {

#if defined(__x86_64__)

using Files = std::map<std::string, std::string>;

struct Inputs {
  std::string users;
  std::string scores;
};

// Enough users that the new user file takes several write blocks, so that
// kills land inside the loop too.
const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    for (int i = 0; i < 16000; ++i) {
      std::string key = "k" + std::to_string(i);
      bool carried = i % 3 != 0;
      in.users +=
          userRecord("User" + std::to_string(i), key,
                     carried ? dateDaysAgo(1) : dateMonthsFromToday(-3, 1));
      if (i % 20 == 0) {
        in.scores += key + "," + std::to_string(i) + "\r\n";
      }
    }
    return in;
  }();
  return made;
}

void writeInputs(const TestDirectory& dir) {
  dir.write("USER.SUC", inputs().users);
  dir.write("SCORE.SUC", inputs().scores);
}

// The directory after a run that nothing stopped.
const Files& uninterrupted() {
  static const Files files = [] {
    TestDirectory dir;
    writeInputs(dir);
    RunResult run = dir.run();
    EXPECT_EQ(run.status, 0);
    return dir.snapshot();
  }();
  return files;
}

bool rotationBegun(const Files& files) {
  return files.count("VELMORA.JNL") != 0 || files.count("USER.SUC") == 0 ||
         files.count("SCORE.SUC") == 0 || files.count("USER.TCR") != 0;
}

// The originals are there in full, as live files or as backups, and a new
// file holds nothing that was not written.
void expectNothingLost(const Files& files) {
  bool userRotated = files.count("USER.TCR") != 0;
  EXPECT_TRUE(files.at(userRotated ? "USER.TCR" : "USER.SUC") == inputs().users)
      << "the original user file is not there in full";
  bool scoreRotated = files.count("SCORE.TCR") != 0;
  EXPECT_TRUE(files.at(scoreRotated ? "SCORE.TCR" : "SCORE.SUC") ==
              inputs().scores)
      << "the original score file is not there in full";
  for (const char* name : {"USER.VLM", "SCORE.VLM"}) {
    if (files.count(name) != 0) {
      const std::string& whole =
          uninterrupted().at(name[0] == 'U' ? "USER.SUC" : "SCORE.SUC");
      EXPECT_EQ(whole.compare(0, files.at(name).size(), files.at(name)), 0)
          << name << " holds what was not written";
    }
  }
}

struct Point {
  std::string what;
  std::initializer_list<long> calls;
  int occurrence;
};

// Kills a run at each point, then: a plain run refuses a half-done
// rotation touching nothing, and --recover finishes it, so that the
// directory is byte for byte that of a run nothing stopped; a rotation that
// had not begun needs nothing, and the next run completes it.
TEST(CrashTest, KilledAnywhereNothingIsLostAndRecoverFinishesTheRotation) {
  int writes = 0;
  {
    TestDirectory dir;
    writeInputs(dir);
    if (runAndKillAt(dir, kWrites, 0, &writes) == Traced::cannotTrace) {
      GTEST_SKIP() << "system calls cannot be traced here";
    }
    ASSERT_GE(writes, 3);
  }
  const Point kPoints[] = {
      {"first write", kWrites, 1},
      {"half of the writes", kWrites, writes / 2},
      {"last write", kWrites, writes},
      {"user file sync", kSyncs, 1},
      {"score file sync", kSyncs, 2},
      {"naming the new user file", kLinks, 1},
      {"naming the new score file", kLinks, 2},
      {"journal sync", kSyncs, 3},
      {"directory sync after the journal", kSyncs, 4},
      {"rename 1", kRenames, 1},
      {"rename 2 (after rename 1)", kRenames, 2},
      {"rename 3 (after rename 2)", kRenames, 3},
      {"rename 4 (after rename 3)", kRenames, 4},
      {"directory sync after rename 4", kSyncs, 5},
      {"removing the journal", kUnlinks, 1},
      {"last directory sync", kSyncs, 6},
  };
  for (const Point& point : kPoints) {
    SCOPED_TRACE(point.what);
    TestDirectory dir;
    writeInputs(dir);
    int seen = 0;
    ASSERT_EQ(runAndKillAt(dir, point.calls, point.occurrence, &seen),
              Traced::killed)
        << "the run ended before that point";
    Files killed = dir.snapshot();
    expectNothingLost(killed);

    if (rotationBegun(killed) && killed != uninterrupted()) {
      RunResult plain = dir.run();
      EXPECT_EQ(plain.status, 75);
      EXPECT_NE(plain.errors.find("run 'velmora-maint --recover'"),
                std::string::npos)
          << plain.errors;
      EXPECT_EQ(dir.snapshot(), killed) << "a plain run touched a file";
    }
    RunResult recovered = dir.run({"--recover"});
    EXPECT_EQ(recovered.status, 0) << recovered.errors;
    if (!rotationBegun(killed)) {
      EXPECT_EQ(recovered.output,
                "nothing to recover: no rotation was interrupted here\n");
      RunResult rerun = dir.run();
      EXPECT_EQ(rerun.status, 0) << rerun.errors;
    }
    EXPECT_TRUE(dir.snapshot() == uninterrupted())
        << "the directory differs from that of an uninterrupted run";
  }
}

// --recover killed at each of its own renames, then run again, goes on.
TEST(CrashTest, RecoverKilledHalfWayGoesOnWhenRunAgain) {
  for (int stop = 1; stop <= 3; ++stop) {
    SCOPED_TRACE("recover killed at its rename " + std::to_string(stop));
    TestDirectory dir;
    writeInputs(dir);
    int seen = 0;
    ASSERT_EQ(runAndKillAt(dir, kRenames, 1, &seen), Traced::killed);
    Traced traced = runAndKillAt(dir, kRenames, stop, &seen, {"--recover"});
    ASSERT_EQ(traced, Traced::killed) << "recover did fewer renames";
    expectNothingLost(dir.snapshot());
    RunResult again = dir.run({"--recover"});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_TRUE(dir.snapshot() == uninterrupted());
  }
}

// In a directory that others may write, the journal is what proves the
// new files the run's own: a rotation killed half way there is finished
// from it as anywhere else.
TEST(CrashTest, WithItsJournalARotationInASharedDirectoryIsFinished) {
  for (mode_t mode : {mode_t{01777}, mode_t{0777}}) {
    SCOPED_TRACE(mode);
    TestDirectory dir;
    writeInputs(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), mode), 0);
    int seen = 0;
    ASSERT_EQ(runAndKillAt(dir, kRenames, 3, &seen), Traced::killed);
    ASSERT_TRUE(dir.exists("VELMORA.JNL"));

    RunResult recovered = dir.run({"--recover"});

    EXPECT_EQ(recovered.status, 0) << recovered.errors;
    EXPECT_EQ(recovered.output,
              "renamed SCORE.SUC to SCORE.TCR\n"
              "renamed SCORE.VLM to SCORE.SUC\n"
              "the interrupted rotation is finished: USER.SUC and SCORE.SUC "
              "are the new files, USER.TCR and SCORE.TCR the originals\n");
    EXPECT_TRUE(dir.snapshot() == uninterrupted());
  }
}

// A new file that is not what the run wrote is not rotated in: the
// originals go live again and the new files are kept aside, saying which
// one did not match. --dry-run --recover says so first and touches nothing.
TEST(CrashTest, ADamagedNewFileRollsTheRotationBack) {
  TestDirectory dir;
  writeInputs(dir);
  int seen = 0;
  ASSERT_EQ(runAndKillAt(dir, kRenames, 3, &seen), Traced::killed);
  std::string damaged = dir.read("SCORE.VLM");
  damaged[0] = damaged[0] == 'x' ? 'y' : 'x';
  dir.write("SCORE.VLM", damaged);
  Files before = dir.snapshot();

  RunResult dry = dir.run({"--dry-run", "--recover"});
  EXPECT_EQ(dry.status, 75);
  EXPECT_EQ(dir.snapshot(), before) << "the dry run touched a file";
  EXPECT_NE(dry.output.find("would rename USER.TCR to USER.SUC"),
            std::string::npos)
      << dry.output;

  RunResult recovered = dir.run({"--recover"});
  EXPECT_EQ(recovered.status, 75);
  EXPECT_NE(recovered.errors.find("SCORE.VLM does not match the journal"),
            std::string::npos)
      << recovered.errors;
  Files after = dir.snapshot();
  const Files expected = {{"USER.SUC", inputs().users},
                          {"SCORE.SUC", inputs().scores},
                          {"USER.VLM.UNUSED", uninterrupted().at("USER.SUC")},
                          {"SCORE.VLM.MISMATCH", damaged}};
  EXPECT_TRUE(after == expected) << "not rolled back as it should be";
  RunResult rerun = dir.run();
  EXPECT_EQ(rerun.status, 0) << rerun.errors;
}

// --archive on the run after a kill archives nothing until the rotation is
// recovered: the backups it would move are the rotation's own.
TEST(CrashTest, ArchiveWaitsForTheRecovery) {
  TestDirectory dir;
  writeInputs(dir);
  int seen = 0;
  ASSERT_EQ(runAndKillAt(dir, kRenames, 4, &seen), Traced::killed);
  Files killed = dir.snapshot();
  RunResult archived = dir.run({"--archive", "old"});
  EXPECT_EQ(archived.status, 75);
  EXPECT_EQ(dir.snapshot(), killed) << "something moved or was emptied";
  EXPECT_FALSE(dir.exists("old"));
}

// Another account that may write the directory swaps its own file for the
// new score file just before the last rename: the run notices that the live
// name is not its file, says which, and leaves the journal so that no run
// goes on before a sysop has looked.
TEST(CrashTest, AFileSwappedInBeforeTheLastRenameIsCaught) {
  TestDirectory dir;
  writeInputs(dir);
  dir.write("forged", "forged,1\r\n");
  int seen = 0;
  int status = -1;
  Traced traced = runAndKillAt(
      dir, kRenames, 4, &seen, {},
      [&dir] {
        ASSERT_EQ(syscall(SYS_renameat2, AT_FDCWD,
                          (dir.path() + "/forged").c_str(), AT_FDCWD,
                          (dir.path() + "/SCORE.VLM").c_str(), RENAME_EXCHANGE),
                  0);
      },
      &status);
  ASSERT_EQ(traced, Traced::exited);
  EXPECT_EQ(status, 75);
  EXPECT_EQ(dir.read("SCORE.SUC"), "forged,1\r\n");
  EXPECT_TRUE(dir.exists("VELMORA.JNL")) << "the journal must hold the run";
  RunResult next = dir.run();
  EXPECT_EQ(next.status, 75);
  RunResult recovered = dir.run({"--recover"});
  EXPECT_EQ(recovered.status, 75);
  EXPECT_NE(
      recovered.errors.find(
          "SCORE.SUC is not one of the files of the interrupted rotation"),
      std::string::npos)
      << recovered.errors;
}

// Killed at each rename of the archive's steps (the backups moved in, each
// file of the record and each compressed copy put in place from beside its
// name), then the cron line's --recover and the next run: nothing is left
// half written under NAME.new, and each original is whole in the archive.
TEST(CrashTest, KilledInTheArchiveTheNextRunLeavesNothingHalfWritten) {
  const std::vector<std::string> options = {"--archive", "arch", "--compress"};
  int killed = 0;
  // The rotation's own four renames come first.
  for (int stop = 5;; ++stop) {
    SCOPED_TRACE("killed at rename " + std::to_string(stop));
    ASSERT_LT(stop, 40) << "the run never ends";
    TestDirectory dir;
    writeInputs(dir);
    int seen = 0;
    Traced traced = runAndKillAt(dir, kRenames, stop, &seen, options);
    if (traced == Traced::exited) {
      break;
    }
    ASSERT_EQ(traced, Traced::killed);
    ++killed;
    RunResult recover = dir.run({"--recover"});
    EXPECT_EQ(recover.status, 0) << recover.errors;
    RunResult next = dir.run(options);
    EXPECT_EQ(next.status, 0) << next.errors;
    std::vector<std::string> archived;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir.path() + "/arch")) {
      EXPECT_NE(entry.path().extension(), ".new") << entry.path();
      if (entry.is_regular_file()) {
        std::string bytes =
            dir.read(entry.path().string().substr(dir.path().size() + 1));
        if (entry.path().extension() == ".gz") {
          bytes = restored(bytes);
        }
        archived.push_back(bytes);
      }
    }
    for (const std::string* original : {&inputs().users, &inputs().scores}) {
      EXPECT_NE(std::find(archived.begin(), archived.end(), *original),
                archived.end())
          << "an original is not whole in the archive";
    }
  }
  EXPECT_GE(killed, 6) << "two moves, two files of the record, two copies";
}

#else

TEST(CrashTest, KilledAnywhereNothingIsLostAndRecoverFinishesTheRotation) {
  GTEST_SKIP() << "the kill points are found by tracing x86-64 system calls";
}

#endif

}  // namespace
