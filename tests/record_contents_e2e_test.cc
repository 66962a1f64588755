// The record of each run in the archive with the real binary: the dropped
// and spared users and the report in the dated folder, the data escaped on
// standard error but kept in the files, cells a spreadsheet would evaluate
// kept text, and the lines that name odd dates.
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

// The record of the run: the dropped users with the line their record
// starts on and why (RFC 4180 quoting), the spared ones, the report.
TEST(RecordE2eTest, TheDatedFolderHoldsTheRunsDroppedSparedAndReport) {
  TestDirectory dir;
  // One record on one line, one over fifteen, odd names and odd dates.
  std::string users =
      "Anna,ann,3,4,5," + recent() + ",7,8,9,10,11,12,13,14,15\r\n" +
      userRecord("\"Bob, Jr\"", "bob", old()) +
      "Cleo,cleo,3,4,5,12-2,7,8,9,10,11,12,13,14,15\r\n" +
      userRecord("Dan", "dan", "") + userRecord("Eve", "eve", old()) +
      userRecord("Finn", "finn", "13-40-2020");
  dir.write("user.suc", users);
  dir.write("score.suc", "eve,1\r\n");
  dir.write("spare.txt", "eve\n");

  RunResult run = dir.run({"--archive", "arch", "--spare", "spare.txt"});

  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string dated = dir.path() + "/arch/" + todayFolderName();
  Files record = filesIn(dated);
  EXPECT_EQ(namesIn(dated), (std::vector<std::string>{
                                "SCORE.TCR", "USER.TCR", "dropped.csv",
                                "manifest.txt", "report.txt", "spared.csv"}));
  EXPECT_EQ(record["manifest.txt"], manifestOf(dir))
      << "the size and SHA-256 of the live files the run made";
  EXPECT_EQ(record["USER.TCR"], users);
  EXPECT_EQ(record["dropped.csv"],
            "name,record date,line,reason\r\n"
            "\"Bob, Jr\"," +
                old() +
                ",2,month rule\r\n"
                "Cleo,12-2,17,unreadable date\r\n"
                "Dan,,18,unreadable date\r\n"
                "Finn,13-40-2020,48,unreadable date\r\n");
  EXPECT_EQ(record["spared.csv"],
            "name,record date,line\r\nEve," + old() + ",33\r\n");
  std::string report;
  for (const std::string& line : reportLines(run.output)) {
    report += line + "\r\n";
  }
  EXPECT_EQ(record["report.txt"], report) << "the report lines as written";
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"SCORE.SUC", "USER.SUC",
                                                   "arch", "spare.txt"}));
}

// Bytes of the data that a terminal would act on (escape sequences,
// control bytes, 8-bit bytes) are shown escaped on standard error, a
// backslash doubled; the report, report.txt and dropped.csv keep them.
TEST(RecordE2eTest, StandardErrorShowsTheDataEscapedAndTheFilesKeepIt) {
  TestDirectory dir;
  // Every control byte but NUL, which the field read drops, and 0x1A,
  // which ends the file's data; in quotes, so that CR and LF belong to it.
  std::string controls;
  for (char b = 1; b < 0x20; ++b) {
    controls += b == 0x1A ? "" : std::string(1, b);
  }
  const std::string max = "Max\x1b[2J";
  const std::string odd = "ctl" + controls + "\x7f\x80\xc3\xbc\xff\\";
  const std::string oddDate = "\x1b]0;owned\x07";
  dir.write("user.suc", userRecord("Anna", "ann", recent()) +
                            userRecord(max, "max", "hello") +
                            userRecord("\"" + odd + "\"", "odd", oddDate));
  dir.write("score.suc", "ann,1\r\n");
  // A name from the archive's folders: --keep leaves a folder that holds
  // a FIFO and says so.
  const std::string kept = dir.path() + "/arch/2001-01-01";
  ASSERT_TRUE(std::filesystem::create_directories(kept));
  ASSERT_EQ(::mkfifo((kept + "/\x1b[31mfifo\\").c_str(), 0600), 0);

  RunResult run = dir.run({"--archive", "arch", "--keep", "1"});

  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors,
            "velmora-maint: --keep 1: left arch/2001-01-01 in place: "
            "\\x1b[31mfifo\\\\ in it is not a regular file\n"
            "velmora-maint: 3 users read, 1 kept, 2 dropped (2 with an "
            "unreadable or future date), 1 score line carried; rotated\n"
            "velmora-maint: dropped user 'Max\\x1b[2J': its record date "
            "'hello' is no date of the form mm-dd-yyyy\n"
            "velmora-maint: dropped user 'ctl\\x01\\x02\\x03\\x04\\x05\\x06"
            "\\x07\\x08\\x09\\x0a\\x0b\\x0c\\x0d\\x0e\\x0f\\x10\\x11\\x12\\x13"
            "\\x14\\x15\\x16\\x17\\x18\\x19\\x1b\\x1c\\x1d\\x1e\\x1f\\x7f\\x80"
            "\\xc3\\xbc\\xff\\\\': its record date '\\x1b]0;owned\\x07' is no "
            "date of the form mm-dd-yyyy\n");
  Files record = filesIn(dir.path() + "/arch/" + todayFolderName());
  EXPECT_EQ(record["dropped.csv"], "name,record date,line,reason\r\n" + max +
                                       ",hello,16,unreadable date\r\n\"" + odd +
                                       "\"," + oddDate +
                                       ",31,unreadable date\r\n");
  const std::string& report = record["report.txt"];
  EXPECT_NE(report.find("\r\n" + max +
                        " was not printed with a date of "
                        "hello.\r\n"),
            std::string::npos)
      << report;
  EXPECT_NE(
      report.find(odd + " was not printed with a date of " + oddDate + ".\r\n"),
      std::string::npos)
      << report;
  EXPECT_NE(run.output.find(max), std::string::npos);
  EXPECT_NE(run.output.find(oddDate), std::string::npos);
}

// Names and dates that a spreadsheet would evaluate get a ' in front in
// dropped.csv and spared.csv, in quotes where RFC 4180 asks for them; the
// others are written as they were.
TEST(RecordE2eTest, CellsASpreadsheetWouldEvaluateAreKeptText) {
  struct Case {
    std::string field;  ///< the name as user.suc holds it
    std::string cell;   ///< as the CSV file holds it
  };
  const Case kCases[] = {
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\"\tx\"", "'\tx"},  // in quotes, so that the tab is kept
      {"\"\rx\"", "\"'\rx\""},
      {"\"=a,b\"", "\"'=a,b\""},
      {"=say \"hi\"", "\"'=say \"\"hi\"\"\""},
      {"\"Bob, Jr\"", "\"Bob, Jr\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"Anna", "Anna"},
      {"x=1", "x=1"},
  };
  TestDirectory dir;
  std::string users;
  std::string dropped = "name,record date,line,reason\r\n";
  int line = 1;
  for (const Case& c : kCases) {
    users += userRecord(c.field, "k", old());
    dropped +=
        c.cell + "," + old() + "," + std::to_string(line) + ",month rule\r\n";
    line += 15;
  }
  users += userRecord("Date", "k", "@now") + userRecord("+Sam", "k", old());
  dropped += "Date,'@now," + std::to_string(line) + ",unreadable date\r\n";
  dir.write("user.suc", users);
  dir.write("score.suc", "k,1\r\n");
  dir.write("spare.txt", "+Sam\n");

  RunResult run = dir.run({"--archive", "arch", "--spare", "spare.txt"});

  ASSERT_EQ(run.status, 0) << run.errors;
  Files record = filesIn(dir.path() + "/arch/" + todayFolderName());
  EXPECT_EQ(record["dropped.csv"], dropped);
  EXPECT_EQ(record["spared.csv"], "name,record date,line\r\n'+Sam," + old() +
                                      "," + std::to_string(line + 15) + "\r\n");
  EXPECT_EQ(record["USER.TCR"], users);
}

TEST(RecordE2eTest, OddDatesAreCountedAndNamedTenAtMost) {
  // A date after today that the month rule drops: in December, January of
  // the year after next is eleven months "behind".
  std::vector<std::string> december = fakedClock("2027-12-15 12:00:00");
  if (december.empty()) {
    GTEST_SKIP() << "no faked clock here (faketime, outside the sanitizers)";
  }
  TestDirectory dir;
  std::string users = userRecord("Anna", "ann", "12-10-2027");
  for (int i = 1; i <= 12; ++i) {
    users += userRecord("U" + std::to_string(i), "k",
                        i == 12 ? "01-05-2029" : "x" + std::to_string(i));
  }
  dir.write("user.suc", users);
  dir.write("score.suc", "zed,1\r\n");
  RunResult plain = dir.run({}, december);
  ASSERT_EQ(plain.status, 0) << plain.errors;
  std::vector<std::string> lines = errorLines(plain.errors);
  ASSERT_EQ(lines.size(), 12u) << plain.errors;
  EXPECT_EQ(lines[0],
            "velmora-maint: 13 users read, 1 kept, 12 dropped (12 with an "
            "unreadable or future date), 0 score lines carried; rotated");
  EXPECT_EQ(lines[1],
            "velmora-maint: dropped user 'U1': its record date 'x1' is no "
            "date of the form mm-dd-yyyy");
  EXPECT_EQ(lines[10],
            "velmora-maint: dropped user 'U10': its record date 'x10' is no "
            "date of the form mm-dd-yyyy");
  EXPECT_EQ(lines[11],
            "velmora-maint: and 2 more users dropped with such a date");
}

}  // namespace
