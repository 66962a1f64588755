// Restoring users from the archive with the real binary: after a year of
// monthly runs, users of several months brought back from plain and
// compressed folders, the next run carrying them; the refusals that change
// nothing; the dry run; and the append position of the live files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/archive_kit.h"
#include "tests/support/e2e.h"
#include "tests/support/restore_kit.h"

namespace {

// A backup of a folder, plain or compressed.
std::string backupIn(const TestDirectory& dir, const std::string& folder,
                     const std::string& name) {
  if (dir.exists(folder + "/" + name)) {
    return dir.read(folder + "/" + name);
  }
  return restored(dir.read(folder + "/" + name + ".gz"));
}

// The lines of `scores` whose key is `key` without regard to case, in
// order; every line of the tests' score files is a plain key,value.
std::string linesOfKey(const std::string& scores, const std::string& key) {
  std::string out;
  auto upper = [](std::string text) {
    for (char& c : text) {
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return text;
  };
  for (std::size_t at = 0; at < scores.size();) {
    std::size_t end = scores.find("\r\n", at) + 2;
    std::string line = scores.substr(at, end - at);
    if (upper(line.substr(0, line.find(','))) == upper(key)) {
      out += line;
    }
    at = end;
  }
  return out;
}

// --- A year of monthly runs ---------------------------------------------

std::string monthDate(int month, int day) {
  char text[16];
  int year = month <= 0 ? 2026 : 2027;
  int m = month <= 0 ? month + 12 : month;
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", m, day, year);
  return text;
}

std::string runDay(int month) {
  char text[32];
  std::snprintf(text, sizeof text, "2027-%02d-01 03:30:00", month);
  return text;
}

// The folder of the run that dropped `name`, from the dropped.csv files.
std::string folderThatDropped(const TestDirectory& dir,
                              const std::string& row) {
  for (const auto& entry :
       std::filesystem::directory_iterator(dir.path() + "/arch")) {
    std::string folder = "arch/" + entry.path().filename().string();
    if (dir.exists(folder + "/dropped.csv") &&
        dir.read(folder + "/dropped.csv").find("\r\n" + row + ",") !=
            std::string::npos) {
      return folder;
    }
  }
  return "";
}

// Each month the product adds two users dated the day before the run
// (carried by it, dropped by the next); in some months one more with
// something the restore must keep: a name with a comma (quoted in the
// file), one with a quote inside, a record on one line whose score key has
// lines under several cases, and a user without score lines.
TEST(RestoreE2eTest, UsersOfSeveralMonthsComeBackAsTheyWereCarried) {
  if (fakedClock("2027-01-01 03:30:00").empty()) {
    GTEST_SKIP() << "no faked clock here (faketime, outside the sanitizers)";
  }
  TestDirectory dir;
  dir.write("user.suc", userRecord("Old", "kold", monthDate(-2, 1)));
  dir.write("score.suc", "kold,0\r\n");
  for (int month = 1; month <= 12; ++month) {
    std::string day = monthDate(month - 1, 28);
    std::string users = dir.read(month == 1 ? "user.suc" : "USER.SUC");
    std::string scores = dir.read(month == 1 ? "score.suc" : "SCORE.SUC");
    for (const char* tag : {"a", "b"}) {
      std::string key = "km" + std::to_string(month) + tag;
      users += userRecord("M" + std::to_string(month) + tag, key, day);
      scores += key + ",1\r\n";
    }
    if (month == 3) {
      users += userRecord("\"Smith, J\"", "ksmith", day);
      scores += "ksmith,10\r\nKSMITH,11\r\n";
    } else if (month == 5) {
      users += userRecord("O\"Brien", "kob", day);
    } else if (month == 7) {
      users += "Cleo,KCleo,f3,f4,f5," + day +
               ",f7,f8,f9,f10,f11,f12,f13,f14,f15\r\n";
      scores = "kcleo,1\r\n" + scores + "KCLEO,2\r\nzz,0\r\nKCleo,3\r\n";
    } else if (month == 9) {
      users += userRecord("Dora", "kdora", day);
      scores += "kdora,7\r\n";
    }
    dir.write(month == 1 ? "user.suc" : "USER.SUC", users);
    dir.write(month == 1 ? "score.suc" : "SCORE.SUC", scores);
    std::vector<std::string> options = {"--archive", "arch"};
    if (month >= 7) {
      options.push_back("--compress");
    }
    RunResult run = dir.run(options, fakedClock(runDay(month)));
    ASSERT_EQ(run.status, 0) << "month " << month << ": " << run.errors;
  }

  struct Case {
    const char* why;
    std::string given;    ///< as the sysop types it
    std::string name;     ///< as the backup holds it
    std::string row;      ///< its name in dropped.csv
    std::string written;  ///< the record appended
    std::string date;     ///< the record date written
    std::string key;      ///< its score key
    long lines;           ///< its score lines
    bool today;           ///< --restore-date today
    bool compressed;      ///< its folder's backups
  };
  const std::string today = "12-15-2027";
  const Case kCases[] = {
      {"a name with a comma, another case, plain folder", "SMITH, j",
       "Smith, J", "\"Smith, J\"",
       userRecord("\"Smith, J\"", "ksmith", monthDate(2, 28)), monthDate(2, 28),
       "ksmith", 2, false, false},
      {"a quote inside, no score lines, plain folder", "o\"BRIEN", "O\"Brien",
       "\"O\"\"Brien\"", userRecord("O\"Brien", "kob", monthDate(4, 28)),
       monthDate(4, 28), "kob", 0, false, false},
      {"one line, keys under several cases, compressed, today's date", "cleo",
       "Cleo", "Cleo", userRecord("Cleo", "KCleo", today), today, "kcleo", 3,
       true, true},
  };
  int restores = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string folder = folderThatDropped(dir, c.row);
    ASSERT_FALSE(folder.empty()) << "no run dropped " << c.row;
    EXPECT_EQ(dir.exists(folder + "/USER.TCR.gz"), c.compressed);
    std::string users = dir.read("USER.SUC");
    std::string scores = dir.read("SCORE.SUC");
    std::string lines = linesOfKey(backupIn(dir, folder, "SCORE.TCR"), c.key);
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.lines);
    std::vector<std::string> arguments = {"--restore", c.given, "--from",
                                          folder};
    if (c.today) {
      arguments.insert(arguments.end(), {"--restore-date", "today"});
    }
    RunResult run = dir.run(arguments, fakedClock("2027-12-15 09:00:00"));
    ++restores;

    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output,
              c.name + " was restored from " + folder.substr(5) + " with " +
                  std::to_string(c.lines) +
                  (c.lines == 1 ? " score line.\n" : " score lines.\n"));
    EXPECT_EQ(dir.read("USER.SUC"), users + c.written);
    EXPECT_EQ(dir.read("SCORE.SUC"), scores + lines);
    std::string aside =
        "arch/2027-12-15-restore" +
        (restores == 1 ? std::string() : "-" + std::to_string(restores));
    EXPECT_EQ(dir.read(aside + "/USER.TCR"), users);
    EXPECT_EQ(dir.read(aside + "/SCORE.TCR"), scores);
    EXPECT_NE(dir.read(aside + "/restored.csv").find(c.row + "," + c.date),
              std::string::npos)
        << dir.read(aside + "/restored.csv");
    EXPECT_EQ(run.errors.find("drops again") != std::string::npos, !c.today)
        << run.errors;
  }

  // The whole dropped.csv of a month, as it stands: Dora and the two users
  // of that month.
  std::string folder = folderThatDropped(dir, "Dora");
  RunResult listed = dir.run({"--restore-list", folder + "/dropped.csv",
                              "--from", folder, "--restore-date", "today"},
                             fakedClock("2027-12-15 10:00:00"));
  ASSERT_EQ(listed.status, 0) << listed.errors;
  EXPECT_EQ(std::count(listed.output.begin(), listed.output.end(), '\n'), 3);
  EXPECT_NE(listed.output.find("Dora was restored from 2027-10-01 with 1 "
                               "score line."),
            std::string::npos)
      << listed.output;

  // The next monthly run carries the users restored with today's date and
  // drops the others again.
  RunResult next =
      dir.run({"--archive", "arch"}, fakedClock("2028-01-01 03:30:00"));
  ASSERT_EQ(next.status, 0) << next.errors;
  std::vector<std::string> report = reportLines(next.output);
  for (const char* carried : {"Cleo was printed.", "Dora was printed."}) {
    EXPECT_NE(std::find(report.begin(), report.end(), carried), report.end())
        << carried;
  }
  EXPECT_NE(std::find(report.begin(), report.end(),
                      "Smith, J was not printed with a date of " +
                          monthDate(2, 28) + "."),
            report.end());
  EXPECT_NE(dir.read("SCORE.SUC").find("kcleo,1\r\nKCLEO,2\r\nKCleo,3\r\n"),
            std::string::npos);
}

// --- Refusals ---------------------------------------------------------

TEST(RestoreE2eTest, WhatCannotBeRestoredIsRefusedWithNothingChanged) {
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
    int status;
    std::string said;
    std::function<void(const TestDirectory&)> change;
  };
  const std::vector<std::string> cleo = {"--restore", "cleo", "--from",
                                         "arch/2027-01-01"};
  const Case kCases[] = {
      {"a name the backup does not hold",
       {"--restore", "zed", "--restore", "cleo", "--from", "arch/2027-01-01"},
       2,
       "'zed' is not in the user backup of arch/2027-01-01",
       {}},
      {"a name live already",
       {"--restore", "ANNA", "--from", "arch/2027-01-01"},
       2,
       "'ANNA' is in the live user file already",
       {}},
      {"a name the backup holds twice", cleo, 2,
       "'cleo' is in the user backup of arch/2027-01-01 2 times",
       [](const TestDirectory& d) {
         d.write("arch/2027-01-01/USER.TCR",
                 d.read("arch/2027-01-01/USER.TCR") +
                     userRecord("CLEO", "c2", "01-01-2027"));
       }},
      {"a user backup that ends inside a record", cleo, 62,
       "arch/2027-01-01/USER.TCR ends inside a record",
       [](const TestDirectory& d) {
         d.write("arch/2027-01-01/USER.TCR",
                 d.read("arch/2027-01-01/USER.TCR") + "Eve\r\neve\r\n");
       }},
      {"a score backup that ends inside a line", cleo, 62,
       "arch/2027-01-01/SCORE.TCR ends inside a score line",
       [](const TestDirectory& d) {
         d.write("arch/2027-01-01/SCORE.TCR", "cleo,3\r\ndan\r\n");
       }},
      {"a folder that is not there",
       {"--restore", "cleo", "--from", "arch/2027-02-01"},
       53,
       "arch/2027-02-01 is not there",
       {}},
      {"a folder without a score backup", cleo, 53,
       "holds no SCORE.TCR (nor SCORE.TCR.gz)",
       [](const TestDirectory& d) {
         std::remove((d.path() + "/arch/2027-01-01/SCORE.TCR").c_str());
       }},
      {"a rotation waiting for --recover", cleo, 75,
       "run 'velmora-maint --recover'",
       [](const TestDirectory& d) {
         std::rename((d.path() + "/user.suc").c_str(),
                     (d.path() + "/USER.TCR").c_str());
         d.write("USER.VLM", "");
         d.write("SCORE.VLM", "");
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    TestDirectory dir;
    writeArchived(dir);
    if (c.change) {
      c.change(dir);
    }
    Files before = tree(dir);
    RunResult run = dir.run(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
    EXPECT_EQ(tree(dir), before) << "something changed";
  }
}

// --dry-run says what it would append and touches nothing; the restore then
// appends exactly that.
TEST(RestoreE2eTest, ADryRunSaysWhatTheRestoreAppends) {
  TestDirectory dir;
  writeArchived(dir);
  Files before = tree(dir);
  const std::vector<std::string> restore = {
      "--restore", "Cleo", "--restore", "dan", "--from", "arch/2027-01-01"};
  std::vector<std::string> dry = restore;
  dry.insert(dry.begin(), "--dry-run");
  RunResult preview = dir.run(dry);
  ASSERT_EQ(preview.status, 0) << preview.errors;
  EXPECT_EQ(tree(dir), before);
  EXPECT_EQ(preview.output,
            "Cleo would be restored from 2027-01-01 with 2 score lines.\n"
            "Dan would be restored from 2027-01-01 with 1 score line.\n");
  std::size_t added = userRecord("Cleo", "cleo", dateDaysAgo(40)).size() +
                      userRecord("Dan", "dan", dateDaysAgo(40)).size();
  EXPECT_NE(preview.errors.find("would restore 2 users from arch/2027-01-01, "
                                "appending " +
                                std::to_string(added) +
                                " bytes to user.suc and 23 bytes (3 score "
                                "lines) to score.suc; nothing was changed "
                                "(dry run)"),
            std::string::npos)
      << preview.errors;

  RunResult run = dir.run(restore);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(dir.read("USER.SUC"),
            before.at("user.suc") +
                userRecord("Cleo", "cleo", dateDaysAgo(40)) +
                userRecord("Dan", "dan", dateDaysAgo(40)));
  EXPECT_EQ(dir.read("SCORE.SUC"),
            before.at("score.suc") + "cleo,3\r\nCleo,5\r\nDAN,4\r\n");
}

// An end marker near the end of a live file is where appending starts, as
// for the run's own appending; the bytes after it are no data.
TEST(RestoreE2eTest, RecordsGoBeforeAnEndMarkerAtTheEnd) {
  TestDirectory dir;
  writeArchived(dir);
  std::string users = dir.read("user.suc");
  dir.write("user.suc", users + "\x1a");
  dir.write("score.suc", "ann,1\r\n\x1a\x1a");
  RunResult run = dir.run({"--restore", "dan", "--from", "arch/2027-01-01"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(dir.read("USER.SUC"),
            users + userRecord("Dan", "dan", dateDaysAgo(40)));
  EXPECT_EQ(dir.read("SCORE.SUC"), "ann,1\r\nDAN,4\r\n");
}

}  // namespace
