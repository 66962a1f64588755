// Each form of the carried scores (the index, the join) against the
// statement-by-statement carry-over: the same keys in, the same new score
// file, count and failure out, at the production tuning and at the fine one.
#include "maintenance/scores/carried_scores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maintenance/common/statements.h"
#include "maintenance/output/write_beside.h"
#include "maintenance/scores/score_carry_over.h"
#include "services/files/channels.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/channels_fixture.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

// What a run leaves behind, compared between the reference and each form: the new file's bytes,
// the count of carried lines and the failure code, 0 for none.
struct Outcome {
  std::string newScores;
  std::uint64_t lines = 0;
  FailureCode failure = 0;
};

// A fresh directory holding the live score file (none for `missing`).
struct ScoreDirectory {
  explicit ScoreDirectory(const std::string* scores) {
    if (scores != nullptr) {
      dir.write("SCORE.SUC", *scores);
    }
  }
  // Closes the channels before reading the new file, so that what they still hold can reach it. A
  // Failure from closing is dropped: the code reported is the one the caller caught. A new file
  // that was never created reads as empty, the same as one without lines.
  Outcome outcome(FailureCode failure) {
    try {
      closeAll(rt);
    } catch (const Failure&) {
    }
    return {dir.exists("SCORE.VLM") ? dir.read("SCORE.VLM") : "",
            rt.counts.scoreLinesCarried, failure};
  }

  // The order matters: `rt` is built from `fake`'s platform, so `fake` must be made before it and
  // destroyed after it.
  ScopedTempDir dir;
  FakePlatform fake;
  Runtime rt{fake.platform};
};

// The expected outcome, made by running copyScores for each key in a directory of its own. The
// first Failure ends the keys, and the lines written before it stay in the outcome.
Outcome reference(const std::string* scores,
                  const std::vector<std::string>& keys) {
  ScoreDirectory d(scores);
  FailureCode failure = 0;
  try {
    for (const std::string& key : keys) {
      copyScores(d.rt, key);
    }
  } catch (const Failure& f) {
    failure = f.code;
  }
  return d.outcome(failure);
}

enum class Form { index, join };

// Through one form, as the fast loop drives it: each key, then finish, or
// on a failure what can still be written.
Outcome carried(const std::string* scores, const std::vector<std::string>& keys,
                Form form, const FastLoopTuning& tuning) {
  ScoreDirectory d(scores);
  CarriedScoresSetup setup;
  // With a budget of 1, openJoined gives the join kScoreJoinLeastMemory, provided the fixed part
  // is at least 1.
  setup.budget = form == Form::join ? 1 : 0;  // any budget is too small
  setup.threads = tuning.threads;
  setup.tuning = tuning;
  FailureCode failure = 0;
  {
    // The thread count includes the calling thread, so 4 threads make a pool of 3 and 1 thread a
    // pool of none.
    TaskPool pool(tuning.threads - 1);
    SyncBeside syncs(d.rt, pool);
    WriterBeside writer(d.rt, pool, syncs, tuning.threads > 1);
    OutBlock out{kNewScoreChannel, 1, syncs, writer, {}, {}};
    // Declared after the pool and the block it refers to, so it is destroyed before them.
    CarriedScores carried(d.rt, pool, setup, out);
    try {
      for (const std::string& key : keys) {
        carried.addUser(key);
      }
      carried.finish();
    } catch (const Failure& f) {
      failure = f.code;
      carried.finishAfterFailure();
    }
    // The form is chosen only once the live file is open. Without keys open() never runs, and
    // without a file openChannel raises first, so joined() stays false in both cases.
    EXPECT_EQ(carried.joined(),
              form == Form::join && !keys.empty() && scores != nullptr);
    // The carried scores flush only full blocks, so the rest is written here. With no keys or no
    // score file, channel 4 was never opened and there is nothing to flush.
    if (findChannel(d.rt, kNewScoreChannel) != nullptr) {
      out.flush(d.rt);
      out.settle(d.rt, true);
    }
    // The writer was given `syncs`, so it is stopped first.
    writer.stop();
    syncs.stop();
  }
  return d.outcome(failure);
}

TEST(CarriedScoresTest, EachFormCarriesTheLinesTheCarryOverCarries) {
  std::string many;
  std::vector<std::string> manyKeys;
  for (int i = 0; i < 6000; ++i) {
    std::string key = (i % 3 == 0 ? "KEY" : "key") + std::to_string(i % 401);
    many += (i % 5 == 0 ? "  " + key + ", \"v," : key + ",") +
            std::to_string(i) + (i % 5 == 0 ? "\"" : "") +
            (i % 7 == 0 ? ",extra" : "") + "\r\n";
  }
  for (int u = 0; u < 300; ++u) {
    // 37 and 450 share no factor, so the 300 users have distinct keys. Numbers above 400 are in no
    // line: user 12 gets Key444 and should carry nothing.
    manyKeys.push_back("Key" + std::to_string((u * 37) % 450));
  }
  // The long field comes after one line of each user and before a second line of ann's. The
  // failure strikes at the first carried user, so bob's turn does not come.
  const std::string overLong =
      "ann,1\r\nbob,2\r\n" + std::string(32767, 'L') + ",3\r\nann,4\r\n";
  struct Case {
    const char* name;
    bool present;
    std::string scores;
    std::vector<std::string> keys;
  };
  // No expected output is written here, since reference() supplies it. The literal after the end
  // marker is split because `a` is a hex digit and would otherwise be read as part of the \x1a
  // escape.
  const Case kCases[] = {
      {"each key's lines in file order, whatever the case",
       true,
       "Ann,1\r\nbob,2\r\nANN,3\r\ncid,4\r\n",
       {"ann", "nobody", "BOB", "ann"}},
      {"values quoted and trimmed written as the line write gives them",
       true,
       "ann,\"1,5\"\r\n Bob , 2 \r\n\"ann\",\"x\"\"y\"\r\nann,3,extra\r\n",
       {"ann", "bob"}},
      {"the end marker hides the rest",
       true,
       "ann,1\r\nbob,2\r\n\x1a"
       "ann,3\r\n",
       {"ann", "bob"}},
      {"no carried user opens nothing", true, "ann,1\r\n", {}},
      {"an empty score file", true, "", {"ann", "bob"}},
      {"a last key without a value, after the first user's lines",
       true,
       "ann,1\r\nbob,2\r\nann",
       {"ann", "bob"}},
      {"an empty last line", true, "ann,1\r\nbob,2\r\n\r\n", {"bob", "ann"}},
      {"an over-long field", true, overLong, {"ann", "bob"}},
      {"no score file", false, "", {"ann"}},
      {"many users across batches, stretches and windows", true, many,
       manyKeys},
  };
  const struct {
    const char* name;
    FastLoopTuning tuning;
  } kTunings[] = {
      {"production on 4 threads",
       [] {
         FastLoopTuning t;
         t.threads = 4;
         return t;
       }()},
      {"fine on 4 threads", FastLoopTuning::fine(4)},
      {"fine on 1 thread", FastLoopTuning::fine(1)},
  };
  // The reference runs once for each case, and its outcome is held against six runs: three
  // tunings, each in both forms.
  for (const Case& c : kCases) {
    const std::string* scores = c.present ? &c.scores : nullptr;
    Outcome expected = reference(scores, c.keys);
    for (const auto& t : kTunings) {
      for (Form form : {Form::index, Form::join}) {
        SCOPED_TRACE(std::string(c.name) + ", " +
                     (form == Form::index ? "index" : "join") + ", " + t.name);
        Outcome got = carried(scores, c.keys, form, t.tuning);
        EXPECT_EQ(got.failure, expected.failure);
        EXPECT_EQ(got.lines, expected.lines);
        EXPECT_EQ(got.newScores.size(), expected.newScores.size());
        EXPECT_EQ(visible(got.newScores), visible(expected.newScores));
        // Compares the raw bytes, whatever visible() makes of them; EXPECT_TRUE keeps them out of
        // the failure message.
        EXPECT_TRUE(got.newScores == expected.newScores);
      }
    }
  }
}

// The index is the faster form wherever its memory fits the budget; the
// join is for the budgets it does not fit. A large file's index is read
// twice and holds its entries once, so its need is smaller.
TEST(ScoresSpillTest, TheIndexIsTakenWhereItsMemoryFitsTheBudget) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // The cases lie on both sides of this size: 1536 MiB is read twice, 100 MiB is kept.
  constexpr std::uint64_t kReadTwiceFrom = 256 * kMiB;
  const struct {
    const char* what;
    std::uint64_t scoreBytes;
    std::uint64_t budget;
    bool addressSpace;
    bool spills;
  } kCases[] = {
      {"no budget", 100000 * kMiB, 0, false, false},
      {"read twice, fits", 1536 * kMiB, 3072 * kMiB, false, false},
      {"read twice, too large", 1536 * kMiB, 2560 * kMiB, false, true},
      {"read twice, address space", 1536 * kMiB, 3072 * kMiB, true, false},
      {"kept, fits", 100 * kMiB, 300 * kMiB, false, false},
      {"kept, too large", 100 * kMiB, 260 * kMiB, false, true},
      {"kept, its reservations too", 100 * kMiB, 300 * kMiB, true, true},
  };
  // Neighbouring rows change one input at a time. 100 MiB of scores fits a 300 MiB budget but not
  // 260 MiB, and with the address space limited it no longer fits 300 MiB; 1536 MiB fits 3072 MiB
  // either way.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        scoresSpill(c.budget, c.scoreBytes, c.addressSpace, kReadTwiceFrom),
        c.spills);
  }
}

}  // namespace
