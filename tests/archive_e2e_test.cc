// The sysop's additions with the real binary: the spare list, the record of
// each run in the archive, retention and compression on a small real
// filesystem, the lines that name odd dates, and the progress line on a
// real pseudo-terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "platform/gzip.h"
#include "tests/support/e2e.h"
#include "tests/support/pty.h"

namespace {

using Files = std::map<std::string, std::string>;

std::string recent() {
  return dateDaysAgo(1);
}
std::string old() {
  return dateMonthsFromToday(-3, 1);
}

std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string restored(const std::string& packed) {
  std::string out;
  if (newGzipRestorer()->pass(packed.data(), packed.size(), true, &out) != 0) {
    return "(no gzip data)";
  }
  return out;
}

// Anna recent, Bob old, Cleo recent, Dan old: the live files of a month.
void writeMonth(const TestDirectory& dir) {
  dir.write("user.suc", userRecord("Anna", "ann", recent()) +
                            userRecord("Bob", "bob", old()) +
                            userRecord("Cleo", "cleo", recent()) +
                            userRecord("Dan", "dan", old()));
  dir.write("score.suc", "ann,1\r\nbob,2\r\nBOB,3\r\ncleo,4\r\ndan,5\r\n");
}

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

// The records name the users as the user file does: they get the owner,
// group and mode of its backup beside them, as the compressed backups do,
// whatever the umask; the score file's do not count.
TEST(RecordE2eTest, TheRecordsGetTheOwnerAndModeOfTheUserFilesBackup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files to nobody";
  }
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNoGroup = 65534;
  struct Case {
    const char* what;
    bool asNobody;
    uid_t owner;  ///< of user.suc; its group goes with it
    mode_t mode;
    bool compress;
  };
  const Case kCases[] = {
      {"root, nobody's 0640", false, kNobody, 0640, false},
      {"root, nobody's 0640, compressed", false, kNobody, 0640, true},
      {"root, root's 0604", false, 0, 0604, false},
      {"nobody, its own 0660", true, kNobody, 0660, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    writeMonth(dir);
    dir.write("spare.txt", "bob\n");
    gid_t group = c.owner == kNobody ? kNoGroup : 0;
    ASSERT_EQ(::chown((dir.path() + "/user.suc").c_str(), c.owner, group), 0);
    ASSERT_EQ(::chmod((dir.path() + "/user.suc").c_str(), c.mode), 0);
    // Another owner and mode for the score file, which nobody must read.
    ASSERT_EQ(::chown((dir.path() + "/score.suc").c_str(),
                      c.asNobody ? kNobody : 0, 0),
              0);
    ASSERT_EQ(::chmod((dir.path() + "/score.suc").c_str(), 0600), 0);
    if (c.asNobody) {
      ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    }
    std::vector<std::string> arguments = {"--archive", "arch", "--spare",
                                          "spare.txt"};
    if (c.compress) {
      arguments.push_back("--compress");
    }

    RunResult run = finishRun(startRun(dir.path(), arguments, {}, [&c] {
      ::umask(077);
      return !c.asNobody || (setgid(kNoGroup) == 0 && setuid(kNobody) == 0);
    }));

    if (run.status == 127) {
      GTEST_SKIP() << "cannot run the binary here as nobody";
    }
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string dated = dir.path() + "/arch/" + todayFolderName() + "/";
    struct stat backup;
    ASSERT_EQ(
        ::stat((dated + (c.compress ? "USER.TCR.gz" : "USER.TCR")).c_str(),
               &backup),
        0);
    EXPECT_EQ(backup.st_uid, c.owner);
    EXPECT_EQ(backup.st_mode & 07777, c.mode);
    for (const char* name : {"dropped.csv", "spared.csv", "report.txt"}) {
      SCOPED_TRACE(name);
      struct stat st;
      ASSERT_EQ(::stat((dated + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_gid, group);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
  }
}

// A month of many users, far more than the record keeps in memory: a
// third old and spared, a third old and dropped (every fifth with a comma
// in its name), a third recent.
struct LargeMonth {
  std::string users;
  std::string spare;
  std::string dropped = "name,record date,line,reason\r\n";
  std::string spared = "name,record date,line\r\n";
};
LargeMonth largeMonth(int count) {
  LargeMonth month;
  for (int i = 0; i < count; ++i) {
    std::string name = "User" + std::to_string(i);
    std::string date = i % 3 == 2 ? recent() : old();
    std::string line = std::to_string(15 * i + 1);
    if (i % 3 == 1 && i % 5 == 0) {
      name += ", Jr";
      month.users += userRecord("\"" + name + "\"", "k", date);
      month.dropped +=
          "\"" + name + "\"," + date + "," + line + ",month rule\r\n";
    } else {
      month.users += userRecord(name, "k", date);
    }
    if (i % 3 == 0) {
      month.spare += name + "\n";
      month.spared += name + "," + date + "," + line + "\r\n";
    } else if (i % 3 == 1 && i % 5 != 0) {
      month.dropped += name + "," + date + "," + line + ",month rule\r\n";
    }
  }
  return month;
}

// The rows and the report go to temporary files once they outgrow a
// small buffer; the archive gets them whole all the same.
TEST(RecordE2eTest, ARecordFarBeyondItsBufferIsWrittenWhole) {
  TestDirectory dir;
  LargeMonth month = largeMonth(120000);
  ASSERT_GT(month.dropped.size(), std::size_t{1} << 20);
  ASSERT_GT(month.spared.size(), std::size_t{1} << 20);
  dir.write("user.suc", month.users);
  dir.write("score.suc", "k,1\r\n");
  dir.write("spare.txt", month.spare);

  RunResult run = dir.run({"--archive", "arch", "--spare", "spare.txt"});

  ASSERT_EQ(run.status, 0) << run.errors;
  Files record = filesIn(dir.path() + "/arch/" + todayFolderName());
  EXPECT_EQ(record["USER.TCR"], month.users);
  EXPECT_TRUE(record["dropped.csv"] == month.dropped)
      << record["dropped.csv"].size() << " bytes, " << month.dropped.size()
      << " expected";
  EXPECT_TRUE(record["spared.csv"] == month.spared)
      << record["spared.csv"].size() << " bytes, " << month.spared.size()
      << " expected";
  std::string report;
  for (const std::string& line : reportLines(run.output)) {
    report += line + "\r\n";
  }
  ASSERT_GT(report.size(), std::size_t{1} << 20);
  EXPECT_TRUE(record["report.txt"] == report)
      << record["report.txt"].size() << " bytes, " << report.size()
      << " expected";
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"SCORE.SUC", "USER.SUC",
                                                   "arch", "spare.txt"}))
      << "no temporary file left";
}

// A full disk under those temporary files strikes during the record loop,
// before anything is renamed: 61, saying where, and nothing left there.
TEST(RecordE2eTest, AFullDiskUnderTheRecordsTemporaryFilesIs61) {
  TestDirectory dir;
  LargeMonth month = largeMonth(120000);
  dir.write("user.suc", month.users);
  dir.write("score.suc", "k,1\r\n");
  const std::string place = dir.path() + "/spill";
  ASSERT_TRUE(std::filesystem::create_directory(place));
  TmpfsMount disk(place, std::size_t{256} << 10);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  std::size_t room = disk.freeBytes();

  RunResult run = dir.run({"--archive", "arch", "--temp-dir", place});

  EXPECT_EQ(run.status, 61) << run.errors;
  EXPECT_EQ(failureLine(run.output), "Disk full");
  EXPECT_EQ(errorLines(run.errors).at(0),
            "velmora-maint: cannot write a temporary file in " + place +
                ": No space left on device; make room there (or give "
                "--temp-dir a place with room) and run again");
  EXPECT_EQ(dir.read("user.suc"), month.users);
  EXPECT_EQ(dir.read("score.suc"), "k,1\r\n");
  EXPECT_FALSE(dir.exists("USER.TCR")) << "nothing renamed";
  EXPECT_FALSE(dir.exists("arch")) << "nothing archived";
  EXPECT_TRUE(namesIn(place).empty()) << "no temporary file left";
  EXPECT_EQ(disk.freeBytes(), room);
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

// Runs on a real filesystem of its own: --keep leaves the folders of the
// newest day, all of them, --compress stores the backups as gzip that
// restores to them; a full disk while compressing fails the run after the
// rotation and loses nothing.
TEST(RetentionE2eTest, KeepAndCompressOnASmallFilesystem) {
  TestDirectory dir;
  TmpfsMount disk(dir.path(), 2 << 20);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  writeMonth(dir);
  // What is not the archive's own stays.
  ASSERT_EQ(::mkdir((dir.path() + "/arch").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/arch/2001-01-01").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/arch/2001-01-01/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/etc", (dir.path() + "/arch/2000-01-01").c_str()), 0);
  dir.write("arch/notes.txt", "mine\n");
  const std::vector<std::string> options = {"--archive", "arch", "--keep", "1",
                                            "--compress"};
  std::vector<Files> live;
  for (int month = 0; month < 4; ++month) {
    SCOPED_TRACE(month);
    live.push_back(dir.snapshot());
    RunResult run = dir.run(options);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(errorLines(run.errors).at(0),
              "velmora-maint: --keep 1: left arch/2001-01-01 in place: fifo "
              "in it is not a regular file");
  }
  const std::string day = todayFolderName();
  EXPECT_EQ(
      namesIn(dir.path() + "/arch"),
      (std::vector<std::string>{"2000-01-01", "2001-01-01", day, day + "-2",
                                day + "-3", day + "-4", "notes.txt"}));
  Files last = filesIn(dir.path() + "/arch/" + day + "-4");
  EXPECT_EQ(restored(last["USER.TCR.gz"]), live[3]["USER.SUC"]);
  EXPECT_EQ(restored(last["SCORE.TCR.gz"]), live[3]["SCORE.SUC"]);
  EXPECT_EQ(last.count("USER.TCR"), 0u);
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));

  // Full: the compressed copy cannot be written; the backup stays whole
  // and no partial copy is left.
  std::string filler(disk.freeBytes(), 'x');
  dir.write("filler", filler.substr(0, filler.size() - 4 * 4096));
  RunResult full = dir.run(options);
  EXPECT_EQ(full.status, 61) << full.errors;
  EXPECT_NE(full.errors.find("rotated (then failure 61: Disk full)"),
            std::string::npos)
      << full.errors;
  Files stuck = filesIn(dir.path() + "/arch/" + day + "-5");
  EXPECT_EQ(stuck.count("USER.TCR.gz.new"), 0u);
  EXPECT_EQ(stuck["USER.TCR"], live[3]["USER.SUC"]);
}

// By hand with the report redirected: the progress line on the terminal,
// erased, then the summary; nothing of it in the report. --quiet shows
// neither; standard error to a file gets the summary alone.
TEST(ProgressE2eTest, OnTheTerminalWhenTheReportIsRedirected) {
  TestDirectory dir;
  TestDirectory elsewhere;
  std::string users;
  for (int i = 0; i < 600; ++i) {
    users += userRecord("User" + std::to_string(i), "k" + std::to_string(i),
                        recent());
  }
  dir.write("user.suc", users);
  dir.write("score.suc", "k0,1\r\n");
  const std::string out = elsewhere.path() + "/out";
  const std::string summary =
      "velmora-maint: 600 users read, 600 kept, 0 dropped, 1 score line "
      "carried; rotated";
  {
    PtySession session(dir.path(), {}, 25, 80, {}, out);
    ASSERT_EQ(session.waitExit(), 0);
    const std::string& shown = session.output();
    std::size_t progress =
        shown.find("\r\x1b[Kvelmora-maint: 256 users read, ");
    ASSERT_NE(progress, std::string::npos) << shown;
    std::size_t erased = shown.find("\r\x1b[K", progress + 1);
    ASSERT_NE(erased, std::string::npos);
    EXPECT_NE(shown.find(summary, erased), std::string::npos) << shown;
    EXPECT_EQ(elsewhere.read("out").find("users read"), std::string::npos);
    EXPECT_EQ(reportLines(elsewhere.read("out")).size(), 600u);
  }
  std::filesystem::remove(dir.path() + "/USER.TCR");
  std::filesystem::remove(dir.path() + "/SCORE.TCR");
  {
    PtySession quiet(dir.path(), {"--quiet"}, 25, 80, {}, out);
    ASSERT_EQ(quiet.waitExit(), 0);
    EXPECT_EQ(quiet.output().find("velmora-maint:"), std::string::npos)
        << quiet.output();
  }
  std::filesystem::remove(dir.path() + "/USER.TCR");
  std::filesystem::remove(dir.path() + "/SCORE.TCR");
  RunResult piped = dir.run();
  EXPECT_EQ(piped.errors, summary + "\n");
}

}  // namespace
