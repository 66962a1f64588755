// The score carry-over: the fast loop's gathering of each carried user's
// score lines must give exactly what reading the whole live score file for
// every carried user gives, failures and their places included.
#include "maintenance/scores/score_carry_over.h"

#include <random>

#include "gtest/gtest.h"
#include "maintenance/fast_run.h"
#include "maintenance/run.h"
#include "services/runtime/program.h"
#include "testing/fake_platform.h"

namespace {

// What a run leaves behind, taken whole so that two runs can be compared field by field.
struct Outcome {
  int status;
  std::string stdoutBytes;
  std::vector<std::string> names;
  std::string newUsers;
  std::string newScores;
  bool fastRan;
};

// Runs the whole program in a fresh directory holding the two files.
Outcome runIn(const std::string& users, const std::string& scores, bool fast) {
  ScopedTempDir dir;
  dir.write("user.suc", users);
  dir.write("score.suc", scores);
  FakePlatform fake;
  // A fixed date keeps the users' dates in these tests equally old on every run.
  fake.clock.reading = ClockReading{2026, 6, 15, 12, 0, 0, 0};
  RecordLoopChoice loop;
  loop.fastAllowed = fast;
  int status = programStart(fake.platform, {}, {},
                            [&](Runtime& rt) { runMaintenanceWith(rt, loop); });
  // A run that stops early can leave its output under the VLM name, so that one is read where no
  // SUC file is found; names still tells the two endings apart.
  return {
      status,
      fake.terminal.stdoutBytes,
      dir.names(),
      dir.exists("USER.SUC") ? dir.read("USER.SUC") : dir.read("USER.VLM"),
      dir.exists("SCORE.SUC") ? dir.read("SCORE.SUC") : dir.read("SCORE.VLM"),
      loop.fastRan};
}

// Checks which loop ran as well as the results, since two runs of the same loop would agree
// without proving anything. It compares the runs only with each other, so a mistake common to both
// passes.
void expectSame(const std::string& users, const std::string& scores) {
  Outcome fast = runIn(users, scores, true);
  Outcome literal = runIn(users, scores, false);
  EXPECT_TRUE(fast.fastRan) << "the fast loop took part";
  EXPECT_FALSE(literal.fastRan);
  EXPECT_EQ(fast.status, literal.status);
  EXPECT_EQ(fast.stdoutBytes, literal.stdoutBytes);
  EXPECT_EQ(fast.names, literal.names);
  EXPECT_EQ(fast.newUsers, literal.newUsers);
  EXPECT_EQ(fast.newScores, literal.newScores);
}

// A user line of 15 fields. The plain numbers are their own positions, with the date as the sixth,
// so a field lost or moved shows in the output.
std::string user(const std::string& name, const std::string& key,
                 const std::string& date) {
  return name + "," + key + ",3,4,5," + date + ",7,8,9,10,11,12,13,14,15\r\n";
}

TEST(ScoreCarryOverTest,
     GatheringGivesTheFilesOfTheFullReadingOnThousandsOfLines) {
  // The seed is fixed and the generator's sequence is set by the standard, so a failure comes back
  // with the same data.
  std::mt19937 random(7);
  auto pick = [&](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  std::string users;
  std::vector<std::string> keys;
  for (int i = 0; i < 1500; ++i) {
    // 1500 draws from 1200 numbers must repeat some, so certain score lines belong to more than
    // one user.
    std::string key = "Key" + std::to_string(pick(1200));  // some shared keys
    keys.push_back(key);
    users += user("User " + std::to_string(i), key,
                  pick(3) == 0 ? "01-02-2026"
                               : "06-1" + std::to_string(pick(6)) + "-2026");
  }
  std::string scores;
  for (int i = 0; i < 8000; ++i) {
    // About one line in 20 has a key no user has, as users' keys start with Key; the others take
    // the key of some user.
    std::string key = pick(20) == 0
                          ? "nobody" + std::to_string(i)
                          : keys[static_cast<std::size_t>(pick(1500))];
    // Raises about half of the small letters, so Key12 may become KEY12 or KeY12 and matches only
    // if letter case is ignored.
    for (char& c : key) {
      if (pick(2) == 0 && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 32);
      }
    }
    switch (pick(4)) {
      case 0:
        scores += key + ",\"a, quoted " + std::to_string(i) + "\"\r\n";
        break;
      case 1:
        // Four fields on one line: the copying reads fields in pairs, so extra and 99 form a
        // record of their own.
        scores += "  " + key + "," + std::to_string(i) + ",extra,99\r\n";
        break;
      default:
        scores += key + "," + std::to_string(i) + "\r\n";
    }
  }
  expectSame(users, scores);
}

TEST(ScoreCarryOverTest,
     FailuresOfTheScoreFileStrikeAtTheSameUserAfterTheSameLines) {
  const std::string users = user("Ann", "ann", "06-10-2026") +
                            user("Old", "old", "01-01-2026") +
                            user("Bob", "BOB", "06-12-2026");
  struct Case {
    const char* what;
    std::string scores;
    int status;
  };
  // Copying for one user reads to the end of the file, so a bad last line already strikes at Ann,
  // after her own line was matched. The literal with the end marker is split because a hex escape
  // takes every hex digit that follows, and the a of ann is one.
  const Case kCases[] = {
      {"empty score file", "", 62},
      {"last line with a key and no value", "ann,1\r\nbob,2\r\nann", 62},
      {"empty last line", "ann,1\r\nbob,2\r\n\r\n", 62},
      {"end marker hides the rest",
       "ann,1\r\nbob,2\r\n\x1a"
       "ann,3\r\n",
       0},
      {"quoted comma written back quoted", "ann,\"1,5\"\r\nBob, 2 \r\n", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The status is held against the table here, because expectSame would accept two loops that
    // fail alike with the wrong one.
    Outcome fast = runIn(users, c.scores, true);
    EXPECT_EQ(fast.status, c.status);
    expectSame(users, c.scores);
  }
}

TEST(ScoreCarryOverTest, MissingScoreFileFailsAfterTheFirstCarriedUsersLines) {
  ScopedTempDir dir;
  std::string first = user("Ann", "ann", "06-10-2026");
  dir.write("user.suc", first + user("Bob", "bob", "06-10-2026"));
  FakePlatform fake;
  fake.clock.reading = ClockReading{2026, 6, 15, 12, 0, 0, 0};
  // Both users are dated five days before the clock; the run ends with status 53 once the score
  // file is needed for Ann.
  EXPECT_EQ(programStart(fake.platform, {}, {}, runMaintenance), 53);
  EXPECT_NE(
      fake.terminal.stdoutBytes.find("Ann was printed.\r\n\r\nFile not "
                                     "found in line No line number in "
                                     "module VELMORA  at address 0003:0001"),
      std::string::npos);
  // Ann's 15 fields stand one to a line and nothing of Bob follows, which places the failure
  // between her lines and his.
  EXPECT_EQ(dir.read("USER.VLM"),
            "Ann\r\nann\r\n3\r\n4\r\n5\r\n06-10-2026\r\n7\r\n8\r\n9\r\n10\r\n"
            "11\r\n12\r\n13\r\n14\r\n15\r\n");
  EXPECT_FALSE(dir.exists("USER.TCR"));
}

}  // namespace
