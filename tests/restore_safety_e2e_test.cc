// A restore with the real binary where things go wrong: killed at every
// call that changes the disk and finished by --recover, and an archive that
// other accounts may have tampered with.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/kill_at_call.h"
#include "tests/support/restore_kit.h"

namespace {

constexpr uid_t kNobody = 65534;

// --- Kills ------------------------------------------------------------

#if defined(__x86_64__)

// The two live files, under either case of their names; a missing one is
// left out.
Files liveOf(const Files& files) {
  Files live;
  for (const char* name : {"user.suc", "USER.SUC", "score.suc", "SCORE.SUC"}) {
    if (files.count(name) != 0) {
      live[name[0] == 'u' || name[0] == 'U' ? "USER.SUC" : "SCORE.SUC"] =
          files.at(name);
    }
  }
  return live;
}

// A restore killed at each call that changes the disk leaves both live
// files as they were or, with its journal, both new; --recover then
// finishes it, or the restore is simply run again, and the live files are
// byte for byte those of a restore nothing stopped, the files from before
// whole in a folder of the archive.
TEST(RestoreE2eTest, KilledAtEveryCallRecoverOrARerunEndsAsIfNothingStopped) {
  const std::vector<std::string> restore = {"--restore", "cleo", "--from",
                                            "arch/2027-01-01"};
  Files uninterrupted;
  Files before;
  {
    TestDirectory dir;
    writeArchived(dir);
    before = dir.snapshot();
    int seen = 0;
    if (runAndKillAt(dir, kWrites, 0, &seen, restore) == Traced::cannotTrace) {
      GTEST_SKIP() << "system calls cannot be traced here";
    }
    ASSERT_EQ(
        dir.read("USER.SUC"),
        before.at("user.suc") + userRecord("Cleo", "cleo", dateDaysAgo(40)));
    uninterrupted = liveOf(dir.snapshot());
  }
  const std::initializer_list<long> kFolders = {SYS_mkdir, SYS_mkdirat};
  struct Kind {
    const char* what;
    std::initializer_list<long> calls;
  };
  const Kind kKinds[] = {{"write", kWrites},   {"sync", kSyncs},
                         {"link", kLinks},     {"rename", kRenames},
                         {"unlink", kUnlinks}, {"mkdir", kFolders}};
  int kills = 0;
  int recovered = 0;
  for (const Kind& kind : kKinds) {
    for (int occurrence = 1;; ++occurrence) {
      SCOPED_TRACE(std::string(kind.what) + " " + std::to_string(occurrence));
      ASSERT_LT(occurrence, 100);
      TestDirectory dir;
      Traced traced = Traced::exited;
      // A run that ended before the call must have finished the restore;
      // one that did not even start (a machine out of processes) is tried
      // again.
      for (int attempt = 0; attempt < 3; ++attempt) {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        writeArchived(dir);
        int seen = 0;
        traced = runAndKillAt(dir, kind.calls, occurrence, &seen, restore);
        if (traced == Traced::killed ||
            liveOf(dir.snapshot()) == uninterrupted) {
          break;
        }
      }
      if (traced != Traced::killed) {
        EXPECT_TRUE(liveOf(dir.snapshot()) == uninterrupted)
            << "the run ended before the call without restoring";
        break;
      }
      ++kills;
      Files killed = dir.snapshot();
      bool journal = killed.count("VELMORA.JNL") != 0;
      bool asBefore = liveOf(killed) == liveOf(before);
      if (!journal) {
        EXPECT_TRUE(asBefore || liveOf(killed) == uninterrupted)
            << "the live files are neither as they were nor both new";
      } else {
        ++recovered;
        RunResult plain = dir.run(restore);
        EXPECT_EQ(plain.status, 75) << plain.errors;
        EXPECT_EQ(dir.snapshot(), killed) << "a refused restore touched a file";
      }
      RunResult recover = dir.run({"--recover"});
      EXPECT_EQ(recover.status, 0) << recover.errors;
      if (liveOf(dir.snapshot()) == liveOf(before)) {
        RunResult again = dir.run(restore);
        EXPECT_EQ(again.status, 0) << again.errors;
      }
      EXPECT_TRUE(liveOf(dir.snapshot()) == uninterrupted)
          << "the live files differ";
      EXPECT_FALSE(dir.exists("VELMORA.JNL"));
      int whole = 0;
      for (const auto& [name, bytes] : tree(dir)) {
        whole += name.size() > 8 &&
                 name.substr(name.size() - 8) == "USER.TCR" &&
                 name.find("-restore") != std::string::npos &&
                 bytes == before.at("user.suc");
      }
      EXPECT_EQ(whole, 1) << "the user file from before is not in one "
                             "folder of the archive";
    }
  }
  EXPECT_GE(kills, 12);
  EXPECT_GE(recovered, 4) << "kills among the renames, finished by --recover";
}

// --recover killed at each of its own moves and renames of an interrupted
// restore, then run again, goes on to the same end.
TEST(RestoreE2eTest, RecoverKilledHalfWayGoesOnWhenRunAgain) {
  const std::vector<std::string> restore = {"--restore", "cleo", "--from",
                                            "arch/2027-01-01"};
  for (int stop = 1; stop <= 4; ++stop) {
    SCOPED_TRACE("recover killed at its rename " + std::to_string(stop));
    TestDirectory dir;
    writeArchived(dir);
    Files before = dir.snapshot();
    int seen = 0;
    if (runAndKillAt(dir, kRenames, 1, &seen, restore) == Traced::cannotTrace) {
      GTEST_SKIP() << "system calls cannot be traced here";
    }
    ASSERT_TRUE(dir.exists("VELMORA.JNL"));
    ASSERT_EQ(runAndKillAt(dir, kRenames, stop, &seen, {"--recover"}),
              Traced::killed)
        << "recover did fewer renames";
    RunResult again = dir.run({"--recover"});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(
        dir.read("USER.SUC"),
        before.at("user.suc") + userRecord("Cleo", "cleo", dateDaysAgo(40)));
    EXPECT_EQ(dir.read("SCORE.SUC"),
              before.at("score.suc") + "cleo,3\r\nCleo,5\r\n");
    EXPECT_FALSE(dir.exists("VELMORA.JNL"));
  }
}

#endif

// --- A hostile archive -------------------------------------------------

TEST(RestoreE2eTest, AnArchiveOthersTamperedWithIsRefusedWithoutAChange) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files to nobody";
  }
  struct Case {
    const char* why;
    std::string said;
    std::function<void(const TestDirectory&)> tamper;
  };
  const std::string folder = "/arch/2027-01-01";
  const Case kCases[] = {
      {"the folder swapped for a link to another",
       "is a symbolic link or no folder",
       [&](const TestDirectory& d) {
         std::filesystem::rename(d.path() + folder, d.path() + "/arch/real");
         ASSERT_EQ(symlink("real", (d.path() + folder).c_str()), 0);
       }},
      {"the user backup a link to /dev/zero", "is a symbolic link",
       [&](const TestDirectory& d) {
         std::remove((d.path() + folder + "/USER.TCR").c_str());
         ASSERT_EQ(
             symlink("/dev/zero", (d.path() + folder + "/USER.TCR").c_str()),
             0);
       }},
      {"the user backup a device", "is not a regular file",
       [&](const TestDirectory& d) {
         std::remove((d.path() + folder + "/USER.TCR").c_str());
         ASSERT_EQ(mknod((d.path() + folder + "/USER.TCR").c_str(),
                         S_IFCHR | 0644, makedev(1, 5)),
                   0);
       }},
      {"a score backup of another account", "belongs to another account",
       [&](const TestDirectory& d) {
         ASSERT_EQ(chown((d.path() + folder + "/SCORE.TCR").c_str(), kNobody,
                         kNobody),
                   0);
       }},
      {"the folder another account's with its own backups",
       "belongs to another account",
       [&](const TestDirectory& d) {
         for (const char* name : {"", "/USER.TCR", "/SCORE.TCR"}) {
           ASSERT_EQ(
               chown((d.path() + folder + name).c_str(), kNobody, kNobody), 0);
         }
       }},
      {"a second name of the backup", "has more than one name",
       [&](const TestDirectory& d) {
         ASSERT_EQ(link((d.path() + folder + "/USER.TCR").c_str(),
                        (d.path() + "/arch/other").c_str()),
                   0);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    TestDirectory dir;
    writeArchived(dir);
    c.tamper(dir);
    Files before = tree(dir);
    RunResult run = dir.run({"--restore", "cleo", "--from", "arch/2027-01-01"});
    EXPECT_EQ(run.status, 75) << run.errors;
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
    EXPECT_EQ(tree(dir), before) << "something changed";
  }
}

}  // namespace
