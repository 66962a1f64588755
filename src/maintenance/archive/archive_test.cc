/*
 * Tests the archive's folder names, and the whole archiving step on a real temporary directory
 * with a fake clock. The fixture starts the services and sets the clock; its tests write files,
 * run archiveBackups and then look at what is on the disk. Where a dated folder is expected,
 * changeDayOf takes its name from the file's real change time, because a test cannot simply set
 * that to a chosen day.
 */
#include "maintenance/archive/archive.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "gtest/gtest.h"
#include "maintenance/archive/run_archive.h"
#include "services/runtime/program.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

TEST(DatedFolderNameTest, DayThenNumberedAttempts) {
  using std::chrono::year;
  struct Case {
    std::chrono::year_month_day day;
    int attempt;
    const char* name;
  };
  // Attempt 1 has no suffix, 12 shows that the number in the name is not padded, and the year 987
  // is padded to four digits.
  const Case kCases[] = {{year{2026} / 12 / 31, 1, "2026-12-31"},
                         {year{2027} / 1 / 5, 1, "2027-01-05"},
                         {year{2027} / 1 / 5, 2, "2027-01-05-2"},
                         {year{2027} / 1 / 5, 12, "2027-01-05-12"},
                         {year{987} / 6 / 7, 1, "0987-06-07"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(datedFolderName(c.day, c.attempt), c.name);
  }
}

// The folder name of the day a file last changed, as the fake clock, which
// knows no zone, tells days.
std::string changeDayOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return "(missing)";
  }
  std::tm t;
  gmtime_r(&st.st_ctim.tv_sec, &t);
  return datedFolderName(
      std::chrono::year{t.tm_year + 1900} /
          std::chrono::month{static_cast<unsigned>(t.tm_mon + 1)} /
          std::chrono::day{static_cast<unsigned>(t.tm_mday)},
      1);
}

// Archives in a real temporary directory on a clock set to 02-01-2027.
class ArchiveTest : public testing::Test {
 protected:
  ArchiveTest() : rt(fake.platform) {
    startServices(rt, {});
    fake.clock.reading = {2027, 2, 1, 3, 30, 0, 0};
  }

  ScopedTempDir dir;
  // rt is bound to fake.platform, so fake has to be declared, and thus constructed, before it.
  FakePlatform fake;
  Runtime rt;
};

TEST_F(ArchiveTest, MovesTheBackupsInAnyCaseIntoTheFolderOfTheirDay) {
  dir.write("user.tcr", "old users\r\n");
  dir.write("SCORE.TCR", "old scores\r\n");
  dir.write("user.suc", "live\r\n");
  // Checks that the whole name has to match, not just its start.
  dir.write("USER.TCR.keep", "not a backup\r\n");
  // The day the backups were made, not the day of the run that moves them
  // (the clock says 02-01-2027).
  const std::string made = changeDayOf(dir.path() + "/user.tcr");
  // Were the file's day the clock's day, the test could not tell which of the two named the
  // folder.
  ASSERT_NE(made, "2027-02-01");

  archiveBackups(rt, "archive/velmora");

  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"USER.TCR.keep", "archive", "user.suc"}));
  EXPECT_EQ(dir.names("archive/velmora"), std::vector<std::string>{made});
  EXPECT_EQ(dir.names("archive/velmora/" + made),
            (std::vector<std::string>{"SCORE.TCR", "user.tcr"}));
  EXPECT_EQ(dir.read("archive/velmora/" + made + "/user.tcr"), "old users\r\n");
  EXPECT_EQ(dir.read("archive/velmora/" + made + "/SCORE.TCR"),
            "old scores\r\n");
}

TEST_F(ArchiveTest, ATakenDayGetsTheNextNumberAndNothingIsReplaced) {
  dir.write("USER.TCR", "February's\r\n");
  const std::string made = changeDayOf(dir.path() + "/USER.TCR");
  // The plain day and -2 are taken, so the highest number is 2 and the new folder must be -3.
  for (const std::string& taken : {made, made + "-2"}) {
    std::filesystem::create_directories(dir.path() + "/old/" + taken);
  }
  // Same name, other text: a rename that replaced a file would show in the read below.
  dir.write("old/" + made + "/USER.TCR", "January's\r\n");

  archiveBackups(rt, dir.path() + "/old");

  EXPECT_EQ(dir.read("old/" + made + "/USER.TCR"), "January's\r\n");
  EXPECT_EQ(dir.names("old/" + made + "-3"),
            std::vector<std::string>{"USER.TCR"});
  EXPECT_EQ(dir.read("old/" + made + "-3/USER.TCR"), "February's\r\n");
  EXPECT_FALSE(dir.exists("USER.TCR"));
}

TEST_F(ArchiveTest, WithoutBackupsNothingIsMade) {
  dir.write("user.suc", "live\r\n");
  archiveBackups(rt, "archive");
  // The path is still checked in this case, but the missing archive folder is not made.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"user.suc"});
}

TEST_F(ArchiveTest, RefusalsComeBeforeAnythingMoves) {
  struct stat here;
  struct stat shm;
  // The case of the second filesystem needs /dev/shm on another device than the current directory.
  bool otherDisk = ::stat(".", &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
                   here.st_dev != shm.st_dev;
  dir.write("a-file", "x");
  struct Case {
    std::string directory;
    FailureCode code;
    const char* saying;
  };
  std::vector<Case> cases = {
      {"a-file/archive", 76,
       "--archive a-file/archive: a-file is not a directory; name a "
       "directory"},
  };
  if (otherDisk) {
    // The folder does not exist, so the message names /dev/shm, the nearest part that does.
    cases.push_back({"/dev/shm/velmora-no-such/archive", 74,
                     "--archive /dev/shm/velmora-no-such/archive: /dev/shm is "
                     "on another filesystem than the current directory, and a "
                     "rename cannot move the backups there; name a folder on "
                     "the same filesystem (nothing was moved)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    // Written anew for each case, as the previous round removed it.
    dir.write("USER.TCR", "backup\r\n");
    EXPECT_EQ(failureOf([&] { archiveBackups(rt, c.directory); }), c.code);
    EXPECT_EQ(rt.diagnostic, c.saying);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USER.TCR", "a-file"}));
    EXPECT_EQ(dir.read("USER.TCR"), "backup\r\n");
    // Without backups too: the first run of a monthly job tells.
    std::filesystem::remove(dir.path() + "/USER.TCR");
    // Emptied so that the next comparison cannot pass on the text left from the first run.
    rt.diagnostic.clear();
    EXPECT_EQ(failureOf([&] { archiveBackups(rt, c.directory); }), c.code);
    EXPECT_EQ(rt.diagnostic, c.saying);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a-file"});
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/velmora-no-such"));
  // Skipped at the very end, so the a-file case has been checked by then.
  if (!otherDisk) {
    GTEST_SKIP() << "no second filesystem at /dev/shm";
  }
}

}  // namespace
