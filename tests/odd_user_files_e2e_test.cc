// The run on odd files: a score file missing after the first carried user,
// fields above the limit, and a binary user file, which ends with a
// numbered failure or normally, never with a signal.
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

// Runs the binary on input that is incomplete, at a size limit or random, and checks exit status,
// failure text and the files left behind. Two of the tests rest on one rule: the new user file
// holds what was carried before a failure, while user.suc keeps its bytes and no USER.TCR appears.
// After a normal end USER.TCR holds the old user bytes.
TEST(MissingScoreFileTest, FailsAfterTheFirstCarriedUser) {
  TestDirectory dir;
  const std::string anna = userRecord("Anna", "ann", recent());
  // Bob is dropped before Anna, so his report line shows that the missing score file stops the run
  // at the first carried user, not at the first user read.
  const std::string users = userRecord("Bob", "bob", old()) + anna +
                            userRecord("Cleo", "c", recent());
  dir.write("user.suc", users);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 53);
  EXPECT_EQ(failureLine(result.output), "File not found");
  std::vector<std::string> report = userLines(result.output);
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report[0], "Bob was not printed with a date of " + old() + ".");
  EXPECT_EQ(report[1], "Anna was printed.");
  EXPECT_EQ(result.output.find("Cleo"), std::string::npos);
  EXPECT_EQ(dir.read("USER.VLM"), anna) << "that user's 15 lines";
  EXPECT_EQ(dir.read("user.suc"), users);
  EXPECT_FALSE(dir.exists("USER.TCR"));
}

TEST(LongFieldTest, FieldsAboveTheLimitAreIllegal) {
  struct Case {
    std::size_t length;
    int status;
  };
  // 32766 characters is the longest field accepted; one more already gives status 5.
  const Case kCases[] = {{32766, 0}, {32767, 5}, {100000, 5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    TestDirectory dir;
    const std::string users = userRecord("Anna", "ann", recent()) + "Bob,b," +
                              std::string(c.length, 'x') + ",4,5," + recent() +
                              ",7,8,9,10,11,12,13,14,15\r\n";
    dir.write("user.suc", users);
    dir.write("score.suc", "ann,1\r\n");

    RunResult result = dir.run();

    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(dir.read("USER.TCR"), users);
      continue;
    }
    EXPECT_EQ(failureLine(result.output), "Illegal function call");
    EXPECT_EQ(dir.read("user.suc"), users);
    EXPECT_EQ(dir.read("USER.VLM"), userRecord("Anna", "ann", recent()));
    EXPECT_FALSE(dir.exists("USER.TCR"));
  }
}

TEST(BinaryUserFileTest, EndsWithNumberedFailureOrNormallyNeverASignal) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    // A fixed seed gives the same bytes on each run, so a failing seed can be repeated.
    std::mt19937 random(seed);
    std::string bytes(static_cast<std::size_t>(random() % 20000), '\0');
    for (char& b : bytes) {
      // The cast keeps the low eight bits, so NUL bytes, commas and line ends can all occur.
      b = static_cast<char>(random());
    }
    TestDirectory dir;
    dir.write("user.suc", bytes);
    dir.write("score.suc", bytes.substr(0, bytes.size() / 3));

    RunResult result = dir.run();

    ASSERT_LT(result.status, 128) << "ended by a signal";
    if (result.status != 0) {
      EXPECT_FALSE(failureLine(result.output).empty());
      EXPECT_EQ(dir.read("user.suc"), bytes) << "live file untouched";
    } else {
      EXPECT_EQ(dir.read("USER.TCR"), bytes);
    }
  }
}

}  // namespace
