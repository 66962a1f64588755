// Undoing a run with the real binary: right after it, the files from before
// it are live again and the files it made kept in the archive; once the
// product wrote to the live files, refused with what changed and the
// restore that brings the users back instead; killed among its renames and
// finished by --recover.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/kill_at_call.h"
#include "tests/support/restore_kit.h"

namespace {

// Anna kept, Bob dropped: the live files of a month.
void writeMonth(const TestDirectory& dir) {
  dir.write("user.suc",
            userRecord("Anna", "ann", dateDaysAgo(1)) +
                userRecord("Bob", "bob", dateMonthsFromToday(-3, 1)));
  dir.write("score.suc", "ann,1\r\nBOB,2\r\nbob,3\r\n");
}

struct Ran {
  Files before;  ///< the live files before the run
  Files made;    ///< the live files it made
  std::string folder;
};

Ran runMonth(const TestDirectory& dir) {
  writeMonth(dir);
  Ran ran;
  ran.before = {{"USER.SUC", dir.read("user.suc")},
                {"SCORE.SUC", dir.read("score.suc")}};
  RunResult run = dir.run({"--archive", "arch"});
  EXPECT_EQ(run.status, 0) << run.errors;
  ran.made = {{"USER.SUC", dir.read("USER.SUC")},
              {"SCORE.SUC", dir.read("SCORE.SUC")}};
  ran.folder = "arch/" + todayFolderName();
  return ran;
}

Files live(const TestDirectory& dir) {
  return {{"USER.SUC", dir.read("USER.SUC")},
          {"SCORE.SUC", dir.read("SCORE.SUC")}};
}

TEST(UndoE2eTest, RightAfterARunTheFilesFromBeforeItAreLiveAgain) {
  TestDirectory dir;
  Ran ran = runMonth(dir);
  Files after = tree(dir);

  RunResult dry = dir.run({"--dry-run", "--undo", ran.folder});
  ASSERT_EQ(dry.status, 0) << dry.errors;
  EXPECT_EQ(tree(dir), after) << "the dry run changed something";

  RunResult undo = dir.run({"--undo", ran.folder});

  ASSERT_EQ(undo.status, 0) << undo.errors;
  EXPECT_EQ(undo.output, "the run of " + todayFolderName() +
                             " is undone: USER.SUC and SCORE.SUC are the "
                             "files from before it again\n");
  EXPECT_TRUE(live(dir) == ran.before);
  const std::string undone = ran.folder + "-undone";
  EXPECT_EQ(dir.read(undone + "/USER.TCR"), ran.made.at("USER.SUC"));
  EXPECT_EQ(dir.read(undone + "/SCORE.TCR"), ran.made.at("SCORE.SUC"));
  EXPECT_NE(undo.errors.find("the live files it made are in " + undone),
            std::string::npos)
      << undo.errors;

  // Undone once, the live files are no longer those the run made.
  RunResult again = dir.run({"--undo", ran.folder});
  EXPECT_EQ(again.status, 75) << again.errors;
  EXPECT_TRUE(live(dir) == ran.before);
}

// The product appended a user after the run: an undo would lose it, so it
// is refused with what changed, and the restore it points to brings the
// dropped user back beside the new one.
TEST(UndoE2eTest, AfterTheProductWroteItIsRefusedAndPointsToTheRestore) {
  TestDirectory dir;
  Ran ran = runMonth(dir);
  std::string added = userRecord("Eve", "eve", dateDaysAgo(0));
  dir.write("USER.SUC", ran.made.at("USER.SUC") + added);
  Files before = tree(dir);

  RunResult undo = dir.run({"--undo", ran.folder});

  EXPECT_EQ(undo.status, 75);
  EXPECT_EQ(tree(dir), before) << "something changed";
  std::string advice =
      "--restore-list " + ran.folder + "/dropped.csv --from " + ran.folder;
  EXPECT_NE(undo.errors.find(
                "USER.SUC (" + std::to_string(ran.made.at("USER.SUC").size()) +
                " bytes then, " +
                std::to_string(ran.made.at("USER.SUC").size() + added.size()) +
                " now) changed"),
            std::string::npos)
      << undo.errors;
  EXPECT_EQ(undo.errors.find("SCORE.SUC ("), std::string::npos)
      << "the score file did not change";
  ASSERT_NE(undo.errors.find(advice), std::string::npos) << undo.errors;

  RunResult restore = dir.run(
      {"--restore-list", ran.folder + "/dropped.csv", "--from", ran.folder});
  ASSERT_EQ(restore.status, 0) << restore.errors;
  EXPECT_EQ(dir.read("USER.SUC"),
            ran.made.at("USER.SUC") + added +
                userRecord("Bob", "bob", dateMonthsFromToday(-3, 1)));
  EXPECT_EQ(dir.read("SCORE.SUC"),
            ran.made.at("SCORE.SUC") + "BOB,2\r\nbob,3\r\n");
}

TEST(UndoE2eTest, AFolderWithoutAManifestIsNoRunToUndo) {
  TestDirectory dir;
  writeArchived(dir);
  Files before = tree(dir);
  RunResult undo = dir.run({"--undo", "arch/2027-01-01"});
  EXPECT_EQ(undo.status, 53);
  EXPECT_NE(undo.errors.find("holds no manifest.txt"), std::string::npos)
      << undo.errors;
  EXPECT_EQ(tree(dir), before);
}

#if defined(__x86_64__)

// Killed at each of its renames, the undo is finished by --recover, the
// files from before the run live and those it made in the archive.
TEST(UndoE2eTest, KilledAmongItsRenamesRecoverFinishesIt) {
  for (int stop = 1;; ++stop) {
    SCOPED_TRACE("killed at rename " + std::to_string(stop));
    ASSERT_LT(stop, 10);
    TestDirectory dir;
    Ran ran = runMonth(dir);
    int seen = 0;
    Traced traced =
        runAndKillAt(dir, kRenames, stop, &seen, {"--undo", ran.folder});
    if (traced == Traced::cannotTrace) {
      GTEST_SKIP() << "system calls cannot be traced here";
    }
    if (traced == Traced::exited) {
      EXPECT_GE(stop, 6) << "four renames and the record put in place";
      break;
    }
    RunResult recover = dir.run({"--recover"});
    EXPECT_EQ(recover.status, 0) << recover.errors;
    EXPECT_TRUE(live(dir) == ran.before);
    EXPECT_EQ(dir.read(ran.folder + "-undone/USER.TCR"),
              ran.made.at("USER.SUC"));
  }
}

#endif

}  // namespace
