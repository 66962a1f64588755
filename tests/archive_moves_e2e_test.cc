// --archive end to end: monthly runs move the backups aside and never
// replace one, a folder on another filesystem is refused before anything
// moves, and the dry run says what would move.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/options_kit.h"

namespace {

TEST(ArchiveE2eTest, MonthlyRunsMoveTheBackupsAsideAndNeverReplaceOne) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  Files first = liveFiles();
  const std::vector<std::string> archive = {"--archive", "old/velmora"};
  const std::string dated = dir.path() + "/old/velmora/" + todayFolderName();

  // Each run's backups go into the archive right after its rotation, with
  // the users it dropped and its report.
  RunResult january = dir.run(archive);
  ASSERT_EQ(january.status, 0) << january.errors;
  EXPECT_EQ(january.errors,
            "velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score lines "
            "carried; rotated\n");
  EXPECT_EQ(
      filesIn(dated),
      (Files{{"USER.TCR", first["user.suc"]},
             {"SCORE.TCR", first["score.suc"]},
             {"dropped.csv", "name,record date,line,reason\r\nBob," +
                                 dateMonthsFromToday(-3, 1) +
                                 ",16,month rule\r\n"},
             {"report.txt",
              "Anna was printed.\r\nBob was not printed with a date of " +
                  dateMonthsFromToday(-3, 1) + ".\r\nCleo was printed.\r\n"},
             {"manifest.txt", manifestOf(dir)}}))
      << "the first backups, in full, and the record of the run";
  EXPECT_FALSE(dir.exists("USER.TCR") || dir.exists("SCORE.TCR"));
  Files afterJanuary = dir.snapshot();
  EXPECT_EQ(reportLines(january.output),
            (std::vector<std::string>{"Anna was printed.",
                                      "Bob was not printed with a date of " +
                                          dateMonthsFromToday(-3, 1) + ".",
                                      "Cleo was printed."}));

  // A run without the option leaves its backups here, and the next one
  // meets them, as ever.
  RunResult plain = dir.run();
  EXPECT_EQ(plain.status, 0) << plain.errors;
  Files afterPlain = dir.snapshot();
  RunResult blocked = dir.run();
  EXPECT_EQ(blocked.status, 58);
  EXPECT_EQ(errorLines(blocked.errors).at(0),
            "velmora-maint: cannot rename USER.SUC to USER.TCR: USER.TCR "
            "already exists (a backup of an earlier run); move it away or use "
            "--archive DIR");

  // Backups found at the start go first, into the folder of the day they
  // were made (on the real clock today, so taken: -2); this run's own into
  // the next free folder of today.
  const std::string root = dir.path() + "/old/velmora/";
  const std::string madeDay = changeDayFolderName(dir.path() + "/USER.TCR");
  const std::string found =
      root + madeDay + (root + madeDay == dated ? "-2" : "");
  const std::string own = dated + (found == dated + "-2" ? "-3" : "-2");
  RunResult again = dir.run(archive);
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(filesIn(dated).at("USER.TCR"), first["user.suc"]);
  EXPECT_EQ(filesIn(found), (Files{{"USER.TCR", afterJanuary["USER.SUC"]},
                                   {"SCORE.TCR", afterJanuary["SCORE.SUC"]}}));
  EXPECT_EQ(filesIn(own).at("USER.TCR"), afterPlain["USER.SUC"]);
  EXPECT_EQ(filesIn(own).at("dropped.csv"), "name,record date,line,reason\r\n");
  EXPECT_EQ(
      reportLines(again.output),
      (std::vector<std::string>{"Anna was printed.", "Cleo was printed."}))
      << "a normal run over the users the first one kept";
}

TEST(ArchiveE2eTest, AFolderOnAnotherFilesystemIsRefusedBeforeAnythingMoves) {
  struct stat tmp;
  struct stat shm;
  TestDirectory dir;
  if (stat(dir.path().c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0 ||
      tmp.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second filesystem at /dev/shm";
  }
  writeAll(dir, liveFiles());
  dir.write("user.tcr", "old users\r\n");
  dir.write("SCORE.TCR", "old scores\r\n");
  Files before = dir.snapshot();
  const std::string elsewhere = "/dev/shm/velmora-e2e-no-such/archive";

  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    std::vector<std::string> arguments = {"--archive", elsewhere};
    if (dry) {
      arguments.insert(arguments.begin(), "--dry-run");
    }
    RunResult result = dir.run(arguments);

    EXPECT_EQ(result.status, 74);
    EXPECT_EQ(failureLine(result.output), "Rename across disks");
    EXPECT_EQ(reportLines(result.output), std::vector<std::string>{})
        << "refused before the screen";
    EXPECT_EQ(result.errors,
              "velmora-maint: --archive " + elsewhere +
                  ": /dev/shm is on another filesystem than the current "
                  "directory, and a rename cannot move the backups there; "
                  "name a folder on the same filesystem (nothing was "
                  "moved)\n");
    EXPECT_EQ(dir.snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/velmora-e2e-no-such"));
  }

  // The first month of a cron job has no backups yet: it tells all the
  // same, instead of the second month.
  TestDirectory first;
  writeAll(first, liveFiles());
  Files live = first.snapshot();
  RunResult result = first.run({"--archive", elsewhere});
  EXPECT_EQ(result.status, 74);
  EXPECT_EQ(errorLines(result.errors).at(0),
            "velmora-maint: --archive " + elsewhere +
                ": /dev/shm is on another filesystem than the current "
                "directory, and a rename cannot move the backups there; name "
                "a folder on the same filesystem (nothing was moved)");
  EXPECT_EQ(first.snapshot(), live);
}

TEST(ArchiveE2eTest, DryRunSaysWhatWouldMoveAndMovesNothing) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  dir.write("user.tcr", "old users\r\n");
  dir.write("SCORE.TCR", "old scores\r\n");
  Files before = dir.snapshot();

  RunResult dry = dir.run({"--dry-run", "--archive", "old"});

  EXPECT_EQ(dry.status, 0) << dry.errors;
  EXPECT_EQ(dir.snapshot(), before) << "nothing moved, no folder made";
  // The folder as given: the dry run is where the run would be.
  const std::string folder = "old";
  // Found backups go into the folder of the day they were made.
  const std::string dated =
      folder + "/" + changeDayFolderName(dir.path() + "/user.tcr");
  std::vector<std::string> trailer = splitTrailer(dry.output).second;
  ASSERT_GE(trailer.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(trailer.begin(), trailer.begin() + 5),
            (std::vector<std::string>{
                "dry run: folder " + folder + " would be made",
                "dry run: folder " + dated + " would be made",
                "dry run: SCORE.TCR would move to " + dated + "/SCORE.TCR",
                "dry run: user.tcr would move to " + dated + "/user.tcr",
                "dry run: user.suc would become USER.TCR"}));

  // And the real run does just that.
  RunResult real = dir.run({"--archive", "old"});
  EXPECT_EQ(real.status, 0) << real.errors;
  EXPECT_EQ(
      filesIn(dir.path() + "/" + dated),
      (Files{{"user.tcr", "old users\r\n"}, {"SCORE.TCR", "old scores\r\n"}}));
  EXPECT_EQ(splitTrailer(dry.output).first, real.output)
      << "the same screen and report";
}

}  // namespace
