// Monthly runs under a faked clock rotate and archive as under the real
// one: the end-to-end tests whose outcome depends on the day rest on it.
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

}  // namespace
