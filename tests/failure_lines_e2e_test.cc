// Beside the legacy report, each common failure that ends the run says on
// standard error which file or user it met and what to do.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/tmpfs_mount.h"
#include "tests/support/e2e.h"
#include "tests/support/faults_kit.h"

namespace {

using namespace faults_kit;

// Beside the report, which stays the legacy one, a failure that ends the run
// says on standard error which file or user it met and what to do.
TEST(DiagnosticTest, EachCommonFailureNamesItsFileOrUser) {
  // One directory to set up and the outcome expected of a run in it. The entries of kCases fill
  // these members by position, so a new member or a changed order must be followed in each entry.
  struct Case {
    const char* what;
    // Contents by stored name, letter case included; a file left out of the map is absent from the
    // directory. The name matters to the outcome: with "User.Suc" the expected line quotes that
    // spelling, not "user.suc".
    std::map<std::string, std::string> files;
    // The same number that the summary, where there is one, gives after "failure".
    int status;
    // The first line on standard error, without the "velmora-maint: " prefix, which the loop adds.
    std::string said;
    std::string summary;  ///< the counts up to the failure; "" for none
  };
  // Her date must stay one that the run keeps: she is the "1 kept" of the summaries, and her key
  // "ann" matches the score line "ann,1" counted as carried.
  const std::string anna = userRecord("Anna", "ann", recent());
  // The counts show how far a run got. With Anna and a damaged Bob, 2 users are read and 1 is
  // kept, but Bob is neither kept nor dropped, as his date fails before that is decided. Cleo's
  // case has no score file and still expects 6, not 53: her date fails before the score file is
  // needed.
  const Case kCases[] = {
      {"no user file",
       {{"score.suc", "ann,1\r\n"}},
       53,
       "cannot open user.suc for reading: no such file, in any letter case, "
       "in the current directory; run in the directory that holds the "
       "Velmora files",
       ""},
      {"no score file",
       {{"user.suc", anna}},
       53,
       "cannot open score.suc for reading: no such file, in any letter case, "
       "in the current directory; run in the directory that holds the "
       "Velmora files",
       "1 user read, 1 kept, 0 dropped, 0 score lines carried; not rotated "
       "(failure 53: File not found)"},
      {"a backup of an earlier run",
       {{"user.suc", anna}, {"score.suc", "ann,1\r\n"}, {"user.tcr", "old"}},
       58,
       "cannot rename user.suc to USER.TCR: user.tcr already exists (a backup "
       "of an earlier run); move it away or use --archive DIR",
       "1 user read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 58: File already exists)"},
      {"an empty user file",
       {{"User.Suc", ""}, {"score.suc", "ann,1\r\n"}},
       62,
       "User.Suc is empty; put the file back in full",
       "0 users read, 0 kept, 0 dropped, 0 score lines carried; not rotated "
       "(failure 62: Input past end of file)"},
      {"a user file ending inside a record",
       {{"user.suc", anna + "Bob\r\nbob\r\n"}, {"score.suc", "ann,1\r\n"}},
       62,
       "user.suc ends inside a record (input past end of file); complete or "
       "remove its last record, or an empty line at its end",
       "1 user read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 62: Input past end of file)"},
      {"a score file ending inside a line",
       {{"user.suc", anna}, {"score.suc", "ann,1\r\nbob"}},
       62,
       "score.suc ends inside a record (input past end of file); complete or "
       "remove its last record, or an empty line at its end",
       "1 user read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 62: Input past end of file)"},
      {"a date that is no number",
       {{"user.suc", anna + userRecord("Bob", "bob", "01-01-1.5%")},
        {"score.suc", "ann,1\r\n"}},
       13,
       "the record date '01-01-1.5%' of user 'Bob' is damaged (Type "
       "mismatch); repair field 6 of that user in user.suc as mm-dd-yyyy",
       "2 users read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 13: Type mismatch)"},
      {"a date too large for a number",
       {{"user.suc", userRecord("Cleo", "c", "01-01-9E99")}},
       6,
       "the record date '01-01-9E99' of user 'Cleo' is damaged (Overflow); "
       "repair field 6 of that user in user.suc as mm-dd-yyyy",
       "1 user read, 0 kept, 0 dropped, 0 score lines carried; not rotated "
       "(failure 6: Overflow)"},
      // Bytes of the data that a terminal would act on are shown escaped.
      {"a damaged date of a name with escape sequences",
       {{"user.suc", userRecord("Max\x1b[2J", "max", "01-01-1.5%\x1b]0;x\x07")},
        {"score.suc", "ann,1\r\n"}},
       13,
       "the record date '01-01-1.5%\\x1b]0;x\\x07' of user 'Max\\x1b[2J' is "
       "damaged (Type mismatch); repair field 6 of that user in user.suc as "
       "mm-dd-yyyy",
       "1 user read, 0 kept, 0 dropped, 0 score lines carried; not rotated "
       "(failure 13: Type mismatch)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that new files or backups left by one run cannot change
    // the next.
    TestDirectory dir;
    for (const auto& [name, bytes] : c.files) {
      dir.write(name, bytes);
    }
    RunResult result = dir.run();
    EXPECT_EQ(result.status, c.status);
    std::vector<std::string> expected = {"velmora-maint: " + c.said};
    // Without this check an empty summary would demand a second line holding the bare prefix.
    if (!c.summary.empty()) {
      expected.push_back("velmora-maint: " + c.summary);
    }
    // Comparing the whole list also catches an extra line, a missing one or a swapped order.
    EXPECT_EQ(errorLines(result.errors), expected);
    // Only the presence of a failure line is checked here, not its wording.
    EXPECT_NE(failureLine(result.output), "") << "the report is still there";
  }
}

}  // namespace
