// The fast record loop against the statement-by-statement one on random
// directories from the benchmark's generator, well-formed and damaged,
// small and large, at fine tunings and at the production one: every file,
// standard output and error, the exit status and the counts the same.
#include <gtest/gtest.h>

#include <string>

#include "maintenance/fast_run.h"
#include "testing/fast_run_testing.h"

namespace {

using namespace fast_run_testing;

TEST(FastRunTest, RandomDirectoriesGiveTheSameRunByteForByte) {
  Generator generate(2026);
  int joined = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Directory d = generate.next(1 + round % 40, 1 + round % 4);
    expectSameRun(d, &joined);
  }
  EXPECT_GT(joined, 150) << "the small budgets join wherever a user is kept";
}

// The spilling join reads the score file in stretches side by side, each
// taken to begin after a line feed near its share of the file: damage in
// the middle of the file, and line feeds inside quotes where stretches are
// taken to begin, give the run of the reading in order.
TEST(FastRunTest, DamageWhereTheScoreFileIsReadSideBySideGivesTheSameRun) {
  Generator generate(77);
  Directory sound = generate.sound(400, 4000, 60);
  // A quoted value with line feeds, wider than a reading window, for a
  // user's key.
  std::string quotedFeeds = "\"";
  for (int i = 0; i < 40; ++i) {
    quotedFeeds += "x\n";
  }
  quotedFeeds += "\"";
  const struct {
    const char* name;
    std::string text;  ///< put in where a stretch is taken to begin
    bool everyStretch;
  } kCases[] = {
      {"line feeds in quotes across every stretch's start",
       generate.keyOf(0) + "," + quotedFeeds + "\r\n", true},
      {"a line feed in a quoted key", "\"K\n1\",v\r\n", true},
      {"the end marker",
       "\x1a"
       "after the marker\r\n",
       false},
      {"an over-long field", std::string(32767, 'L') + "\r\n", false},
      {"a line with a key only, then more lines", "lone\r\n", false},
      {"a quote never closed", "\"never closed\r\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Directory d = sound;
    // Seven stretches: each begins after a line feed past its seventh.
    std::string damaged;
    std::size_t from = 0;
    for (std::size_t stretch = 1; stretch < 7; ++stretch) {
      if (!c.everyStretch && stretch != 3) {
        continue;
      }
      std::size_t at = d.scores.rfind("\r\n", d.scores.size() / 7 * stretch);
      ASSERT_NE(at, std::string::npos);
      at += 2;
      // Put in at the line before, the text takes the stretch's start
      // (the file grows by less than the text before each).
      damaged += d.scores.substr(from, at - from);
      damaged += c.text;
      from = at;
    }
    damaged += d.scores.substr(from);
    d.scores = damaged;
    Outcome reference = runWith(d, false);
    for (std::uint64_t budget : kSpillBudgets) {
      Outcome spilled =
          expectSameRunWith(d, reference, FastLoopTuning::fine(7), budget);
      EXPECT_TRUE(spilled.joined);
    }
  }
}

// At the production tuning, on files that cross each of its boundaries:
// more than two user windows, several gather batches, read-ahead regions
// on every reader, the writer beside taking over each new file and syncing
// beside it, and a score file read in pieces side by side and indexed on
// many threads; sound, and cut short at the end.
TEST(FastRunTest, ProductionTuningAcrossEveryBoundaryGivesTheSameRun) {
  const FastLoopTuning production;
  Generator generate(2027);
  Directory manyUsers = generate.sound(75000, 25, 46, 220);
  Directory bigScores = generate.sound(12, 1400000, 70);
  ASSERT_GT(manyUsers.users.size(), 2 * kUserWindow);
  ASSERT_GT(bigScores.scores.size(), 2 * kUserWindow);  // pieces of 8 MiB
  Directory usersCut = manyUsers;
  usersCut.users.resize(usersCut.users.size() - 9);
  Directory scoresCut = bigScores;
  scoresCut.scores.resize(scoresCut.scores.size() - 3);
  struct Case {
    const char* what;
    const Directory& d;
    bool manyCarried;  // else many score lines carried
  };
  const Case kCases[] = {
      {"many users", manyUsers, true},
      {"many users, the last record cut", usersCut, true},
      {"a large score file", bigScores, false},
      {"a large score file, its last line cut", scoresCut, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Outcome reference = runWith(c.d, false);
    SCOPED_TRACE(reference.errors);
    // The new file, renamed or not.
    auto written = [&](const char* newName, const char* liveName) {
      const auto& files = reference.files;
      auto renamed = files.find(liveName);
      auto unrenamed = files.find(newName);
      if (unrenamed != files.end()) {
        return unrenamed->second.size();
      }
      return renamed != files.end() ? renamed->second.size() : 0;
    };
    if (c.manyCarried) {
      ASSERT_GT(reference.counts.usersKept, production.gatherBatch);
      ASSERT_GT(written("USER.VLM", "USER.SUC"), kSyncEvery + kOutBlock);
    } else {
      ASSERT_GT(written("SCORE.VLM", "SCORE.SUC"), kSyncEvery + kOutBlock);
    }
    for (unsigned threads : {1u, 4u, 0u}) {
      FastLoopTuning tuning = production;
      tuning.threads = threads;  // 0: every core, as in production
      expectSameRunWith(c.d, reference, tuning);
    }
  }
}

TEST(FastRunTest, AUserFileOfSomeMegabytesGivesTheSameRun) {
  Generator generate(7);
  Directory d = generate.next(50000, 2);
  d.hasScores = true;
  d.textBudget = kDefaultTextBudget;
  ASSERT_GT(d.users.size(), std::size_t{4} << 20);
  expectSameRun(d);
}

}  // namespace
