// The whole run, end to end: the built binary in a temporary directory with
// standard output redirected, as under cron.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

// Today's date, which DatesDecideWhoIsCarried expects to be carried, so a record built with it
// stays in the new user file.
std::string recent() {
  return dateDaysAgo(0);
}
// Three months back, one month beyond the -2 case that DatesDecideWhoIsCarried already expects to
// be dropped, so these users are dropped whatever day the test runs.
std::string old() {
  return dateMonthsFromToday(-3, 1);
}

TEST(RunTest, CarriesRecentUsersAndRotatesTheFiles) {
  TestDirectory dir;
  std::string users = userRecord("Anna", "ann", recent()) +
                      userRecord("Bob", "bob", old()) +
                      userRecord("Cleo", "CLEO", dateDaysAgo(3));
  // Keys match without regard to case (CLEO finds cleo). bob belongs to a dropped user and zed to
  // no user, so neither may reach the new score file.
  std::string scores = "ANN,100\r\nbob,5\r\ncleo,7\r\nann,8\r\nzed,1\r\n";
  dir.write("user.suc", users);
  dir.write("score.suc", scores);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(reportLines(result.output),
            (std::vector<std::string>{
                "Anna was printed.",
                "Bob was not printed with a date of " + old() + ".",
                "Cleo was printed."}));
  auto files = dir.snapshot();
  // An assertion that stops the test, because operator[] below would add an empty entry for a name
  // that is missing from the map.
  ASSERT_EQ(files.size(), 4u) << "only the rotated files remain";
  EXPECT_EQ(files["USER.TCR"], users);
  EXPECT_EQ(files["SCORE.TCR"], scores);
  EXPECT_EQ(files["USER.SUC"], userRecord("Anna", "ann", recent()) +
                                   userRecord("Cleo", "CLEO", dateDaysAgo(3)));
  // The new score file follows the order of the users, not of the old lines: both of ann's lines
  // come first, in their old order, then cleo's, although cleo,7 stood before ann,8.
  EXPECT_EQ(files["SCORE.SUC"], "ANN,100\r\nann,8\r\ncleo,7\r\n");
}

TEST(RunTest, MissingUserFileReportsFileNotFound) {
  TestDirectory dir;
  dir.write("score.suc", "a,1\r\n");

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 53);
  std::string report =
      "\r\nFile not found in line No line number in module VELMORA  at "
      "address 0001:0002\r\n";
  // Guards the subtraction in the next line: the sizes are unsigned, so a shorter output would
  // wrap round and make substr throw.
  ASSERT_GE(result.output.size(), report.size());
  EXPECT_EQ(result.output.substr(result.output.size() - report.size()), report);
  EXPECT_EQ(dir.snapshot().size(), 1u) << "nothing is created";
}

TEST(RunTest, BadUserFilesEndWithInputPastEndAndRenameNothing) {
  struct Case {
    const char* what;
    std::string users;
    std::vector<std::string> report;
  };
  const std::string one = userRecord("Anna", "ann", recent());
  // A record has fifteen fields. Bob's stops after five, before his date, so the read runs off the
  // end of the file. The empty line likewise begins a record that has nothing to follow it. In
  // both cases Anna is already complete and reported.
  const Case kCases[] = {
      {"empty user file", "", {}},
      {"incomplete last record",
       one + "Bob,bob,3,4,5\r\n",
       {"Anna was printed."}},
      {"empty line at the end", one + "\r\n", {"Anna was printed."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    dir.write("user.suc", c.users);
    dir.write("score.suc", "ann,1\r\n");

    RunResult result = dir.run();

    EXPECT_EQ(result.status, 62);
    EXPECT_EQ(failureLine(result.output), "Input past end of file");
    std::vector<std::string> lines = reportLines(result.output);
    // Only the leading lines are compared, since more may follow them; without this check the end
    // iterator below could pass the end of the vector.
    ASSERT_GE(lines.size(), c.report.size());
    EXPECT_EQ(
        std::vector<std::string>(
            lines.begin(), lines.begin() + static_cast<long>(c.report.size())),
        c.report);
    EXPECT_EQ(dir.read("user.suc"), c.users) << "live file untouched";
    EXPECT_FALSE(dir.exists("USER.TCR"));
    EXPECT_EQ(dir.read("USER.VLM"), c.report.empty() ? "" : one)
        << "the new file holds what was written";
  }
}

TEST(RunTest,
     BackupsLeftByEarlierRunFailAtFirstRenameThenRerunHoldsEachUserOnce) {
  TestDirectory dir;
  std::string users = userRecord("Anna", "ann", recent());
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,1\r\n");
  // The backups are in lower case, yet they must still block a rename to the upper-case names.
  dir.write("user.tcr", "old backup\r\n");
  dir.write("score.tcr", "old scores\r\n");

  RunResult first = dir.run();

  EXPECT_EQ(first.status, 58);
  EXPECT_EQ(failureLine(first.output), "File already exists");
  EXPECT_EQ(reportLines(first.output).front(), "Anna was printed.");
  EXPECT_EQ(dir.read("user.suc"), users);
  // The refused rename leaves the finished new file behind. The second run therefore starts with a
  // full USER.VLM and must replace it; appending to it would give Anna twice.
  EXPECT_EQ(dir.read("USER.VLM"), users);

  unlink((dir.path() + "/user.tcr").c_str());
  unlink((dir.path() + "/score.tcr").c_str());
  RunResult second = dir.run();

  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(dir.read("USER.SUC"), users) << "each user once";
  EXPECT_EQ(dir.read("SCORE.SUC"), "ann,1\r\n");
}

TEST(RunTest, QuotedNameWithCommaSurvivesTwoRuns) {
  TestDirectory dir;
  // One record on a single line, with a comma inside the first field and spaces at both ends of
  // the last: both would be damaged if the quotes were lost on the way.
  std::string users = "\"Smith, Anna\",ann,3,4,5," + recent() +
                      ",7,8,9,10,11,12,13,14,\" padded \"\r\n";
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,\"1,5\"\r\n");

  ASSERT_EQ(dir.run().status, 0);
  // The second run has to make its own backups; with these still there it would end with status 58
  // at the first rename.
  unlink((dir.path() + "/USER.TCR").c_str());
  unlink((dir.path() + "/SCORE.TCR").c_str());
  RunResult second = dir.run();

  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(reportLines(second.output),
            std::vector<std::string>{"Smith, Anna was printed."});
  // The first run writes one field per line, and the second must read that form back and write it
  // again unchanged. Quotes stand only round the two fields that need them.
  std::string expected = "\"Smith, Anna\"\r\nann\r\n3\r\n4\r\n5\r\n" +
                         recent() +
                         "\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n"
                         "\" padded \"\r\n";
  EXPECT_EQ(dir.read("USER.SUC"), expected);
  EXPECT_EQ(dir.read("SCORE.SUC"), "ann,\"1,5\"\r\n");
}

TEST(RunTest, StoredNamesAreFoundWhateverTheirCase) {
  struct Case {
    const char* user;
    const char* score;
  };
  // Whatever the case of the input names, the results are looked up under upper-case names.
  const Case kCases[] = {{"user.suc", "score.suc"},
                         {"USER.SUC", "SCORE.SUC"},
                         {"User.Suc", "sCoRe.SuC"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    TestDirectory dir;
    std::string users = userRecord("Anna", "ann", recent());
    dir.write(c.user, users);
    dir.write(c.score, "ann,1\r\n");

    EXPECT_EQ(dir.run().status, 0);
    EXPECT_EQ(dir.read("USER.TCR"), users);
    EXPECT_EQ(dir.read("SCORE.SUC"), "ann,1\r\n");
  }
}

TEST(RunTest, No87EntryIsEchoedFirstWhenNotEmpty) {
  TestDirectory dir;
  // No live files are needed: only the start of the output is checked. The leading spaces are cut,
  // leaving 15 characters and CR LF, which makes the 17 compared.
  RunResult echoed = dir.run({}, {"NO87=  coprocessor off"});
  EXPECT_EQ(echoed.output.substr(0, 17), "coprocessor off\r\n");
  RunResult blank = dir.run({}, {"NO87=   "});
  EXPECT_NE(blank.output.substr(0, 2), "\r\n");
  // Without the cast, a signed char would hold this byte as -78 and never equal 0xB2, which is
  // 178.
  EXPECT_EQ(static_cast<unsigned char>(blank.output[0]), 0xB2);
}

TEST(RunTest, DatesDecideWhoIsCarried) {
  struct Case {
    std::string date;
    bool carried;
  };
  // The -13 case catches a rule that compares months without the year, which would take that date
  // for last month. An empty date is no error: the user is dropped and the report ends in "a date
  // of .".
  const Case kCases[] = {
      {dateDaysAgo(0), true},
      {dateDaysAgo(10), true},
      {dateMonthsFromToday(-2, 1), false},
      {dateMonthsFromToday(-13, 28), false},  // a year and a month ago
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.date);
    TestDirectory dir;
    dir.write("user.suc", userRecord("Anna", "ann", c.date));
    dir.write("score.suc", "ann,1\r\n");

    RunResult result = dir.run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        reportLines(result.output),
        std::vector<std::string>{
            c.carried ? "Anna was printed."
                      : "Anna was not printed with a date of " + c.date + "."});
    // The score line shares the fate of its user.
    EXPECT_EQ(dir.read("SCORE.SUC"), c.carried ? "ann,1\r\n" : "");
  }
}

TEST(RunTest, EveryUserDroppedEndsNormallyWithEmptyLiveFiles) {
  TestDirectory dir;
  std::string users =
      userRecord("Anna", "ann", old()) + userRecord("Bob", "b", old());
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,1\r\n");

  RunResult result = dir.run();

  // Carrying nobody is a normal end, unlike an empty user file, which ends with status 62.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("USER.SUC"), "");
  EXPECT_EQ(dir.read("SCORE.SUC"), "");
  EXPECT_EQ(dir.read("USER.TCR"), users);
  EXPECT_EQ(dir.read("SCORE.TCR"), "ann,1\r\n");
}

TEST(RunTest, DamagedDatesEndTheRunBeforeThatUserIsReported) {
  struct Case {
    std::string date;
    int status;
    const char* message;
  };
  // A year of 9E99 reads as a number but is too large, so it gives Overflow, while a stray % makes
  // the field no number at all.
  const Case kCases[] = {{"01-01-1.5%", 13, "Type mismatch"},
                         {"%-01-2026", 13, "Type mismatch"},
                         {"01-01-9E99", 6, "Overflow"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.date);
    TestDirectory dir;
    // A sound user comes first, to show that the work done before the damaged date is kept in
    // USER.VLM.
    std::string good = userRecord("Anna", "ann", recent());
    dir.write("user.suc", good + userRecord("Bob", "bob", c.date));
    dir.write("score.suc", "ann,1\r\nbob,2\r\n");

    RunResult result = dir.run();

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(failureLine(result.output), c.message);
    EXPECT_EQ(reportLines(result.output).front(), "Anna was printed.");
    EXPECT_EQ(dir.read("USER.VLM"), good) << "that user is not written";
    EXPECT_FALSE(dir.exists("USER.TCR"));
  }
}

TEST(RunTest, SigtermEndsTheRunThroughTheBreakWithNothingRenamed) {
  TestDirectory dir;
  std::string users;
  for (int i = 0; i < 20000; ++i) {
    users += userRecord("User" + std::to_string(i), "k" + std::to_string(i),
                        recent());
  }
  dir.write("user.suc", users);
  dir.write("score.suc", "k1,1\r\n");

  // TEST mode pauses after every user, so the run is surely still going.
  StartedRun started = startRun(dir.path(), {"test"});
  // Long enough for the binary to start and write its first user, yet it must end within the pause
  // after that user, because the last check expects User0 alone in USER.VLM.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(started.pid, SIGTERM);
  RunResult result = finishRun(started);
  const std::string& output = result.output;

  EXPECT_EQ(result.status, 130);
  // The seven characters of *Break* must be the very last output, with no line end after them.
  EXPECT_EQ(output.substr(output.size() - 7), "*Break*");
  EXPECT_EQ(dir.read("user.suc"), users);
  EXPECT_FALSE(dir.exists("USER.TCR"));
  EXPECT_EQ(dir.read("USER.VLM"), userRecord("User0", "k0", recent()))
      << "the closed channel wrote its waiting bytes";
}

}  // namespace
