// The spare list with the real binary: spared users are carried with their
// score lines and counted, and a list that is missing, unreadable or one
// the run may not read is refused before anything moves.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/archive_kit.h"
#include "tests/support/e2e.h"

namespace {

TEST(SpareE2eTest, SparedUsersAreCarriedWithTheirScoreLinesAndCounted) {
  TestDirectory dir;
  writeMonth(dir);
  dir.write("spare.txt",
            "# kept whatever their date\r\n  bob\r\n\"NOBODY \"\n");

  RunResult spared = dir.run({"--spare", "spare.txt"});

  ASSERT_EQ(spared.status, 0) << spared.errors;
  EXPECT_EQ(reportLines(spared.output),
            (std::vector<std::string>{
                "Anna was printed.", "Bob was printed.", "Cleo was printed.",
                "Dan was not printed with a date of " + old() + "."}))
      << "a spared user's line is a carried user's";
  EXPECT_EQ(dir.read("USER.SUC"), userRecord("Anna", "ann", recent()) +
                                      userRecord("Bob", "bob", old()) +
                                      userRecord("Cleo", "cleo", recent()));
  EXPECT_EQ(dir.read("SCORE.SUC"), "ann,1\r\nbob,2\r\nBOB,3\r\ncleo,4\r\n");
  EXPECT_EQ(spared.errors,
            "velmora-maint: 4 users read, 3 kept (1 spared), 1 dropped, 4 "
            "score lines carried; rotated\n");
}

// Refused with 2 before anything is touched, as a bad option is.
TEST(SpareE2eTest, AMissingOrUnreadableListIsRefusedBeforeAnythingMoves) {
  TestDirectory dir;
  writeMonth(dir);
  dir.write("USER.TCR", "an earlier backup\r\n");
  ASSERT_EQ(::mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  dir.write("secret", "Anna\n");
  ASSERT_EQ(::chmod((dir.path() + "/secret").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> arguments;
    const char* why;
    bool asNobody = false;
  };
  const Case kCases[] = {
      {{"--spare", "missing.txt"}, "missing.txt: No such file or directory"},
      {{"--spare=folder"}, "folder: not a regular file"},
      {{"--spare", "fifo", "--archive", "a"}, "fifo: not a regular file"},
      {{"--dry-run", "--spare", "missing.txt"},
       "missing.txt: No such file or directory"},
  };
  Files before = dir.snapshot();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    RunResult refused = dir.run(c.arguments);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errors, std::string("velmora-maint: cannot read the "
                                          "--spare list ") +
                                  c.why + "\nTry 'velmora-maint --help'.\n");
    EXPECT_EQ(dir.snapshot(), before);
    EXPECT_FALSE(dir.exists("a"));
  }
}

// A list the run may not read: root reads any file, so the run drops to
// nobody, in a directory nobody may use.
TEST(SpareE2eTest, AListTheRunMayNotReadIsRefused) {
  TestDirectory dir;
  writeMonth(dir);
  dir.write("secret.txt", "bob\n");
  ASSERT_EQ(::chmod((dir.path() + "/secret.txt").c_str(), 0600), 0);
  RunResult refused;
  if (geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    refused = finishRun(startRun(dir.path(), {"--spare", "secret.txt"}, {}, [] {
      return setgid(65534) == 0 && setuid(65534) == 0;
    }));
    if (refused.status == 127) {
      GTEST_SKIP() << "cannot run the binary here as nobody";
    }
  } else {
    refused = dir.run({"--spare", "secret.txt"});
  }
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.errors,
            "velmora-maint: cannot read the --spare list secret.txt: "
            "Permission denied\nTry 'velmora-maint --help'.\n");
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"score.suc", "secret.txt", "user.suc"}))
      << "nothing made or moved";
}

}  // namespace
