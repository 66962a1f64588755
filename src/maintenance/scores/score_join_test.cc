#include "maintenance/scores/score_join.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "services/text/text.h"
#include "testing/failure_testing.h"
#include "testing/join_tasks_testing.h"
#include "testing/temp_directory.h"
#include "testing/tmpfs_mount.h"

namespace {

struct Line {
  std::string key;
  std::string bytes;
};

struct Input {
  std::vector<Line> lines;
  std::vector<std::string> users;
};

using Joined = std::vector<std::pair<std::uint64_t, std::string>>;

// The plain join: every user's lines, straight from a map of keys.
Joined referenceJoin(const Input& input) {
  std::map<std::string, std::vector<std::size_t>> byKey;
  for (std::size_t i = 0; i < input.lines.size(); ++i) {
    byKey[upperCaseOf(input.lines[i].key)].push_back(i);
  }
  Joined out;
  for (std::size_t u = 0; u < input.users.size(); ++u) {
    auto found = byKey.find(upperCaseOf(input.users[u]));
    if (found != byKey.end()) {
      for (std::size_t i : found->second) {
        out.emplace_back(u, input.lines[i].bytes);
      }
    }
  }
  return out;
}

std::string randomCase(std::string key, std::mt19937& random) {
  for (char& c : key) {
    if (random() % 2 == 0) {
      c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a'
                                                   : c);  // a to z only
    }
  }
  return key;
}

std::string valueOf(std::mt19937& random) {
  // Mostly short values, now and then one that spans several blocks.
  std::size_t size = random() % 50 == 0 ? 300 + random() % 1500 : random() % 24;
  std::string value(size, '\0');
  for (char& c : value) {
    c = static_cast<char>(random());  // any byte: lines are bytes
  }
  return value;
}

struct Shape {
  const char* name;
  std::size_t lines;
  std::size_t users;
  std::size_t keys;          ///< distinct keys of the lines
  std::size_t hot = 0;       ///< lines of the one key "HOT" besides
  std::size_t hotUsers = 0;  ///< users of "HOT" among the users
};

Input makeInput(const Shape& shape, unsigned seed) {
  std::mt19937 random(seed);
  Input input;
  auto keyOf = [&](std::size_t k) {
    return randomCase("K" + std::to_string(k) + "x\xE9", random);
  };
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < shape.lines; ++i) {
    keys.push_back(keyOf(random() % shape.keys));
  }
  for (std::size_t i = 0; i < shape.hot; ++i) {
    keys.push_back(randomCase("HOT", random));
  }
  std::shuffle(keys.begin(), keys.end(), random);
  for (const std::string& key : keys) {
    input.lines.push_back({key, key + "," + valueOf(random) + "\r\n"});
  }
  std::size_t hotUsersLeft = shape.hotUsers;
  for (std::size_t u = 0; u < shape.users; ++u) {
    if (hotUsersLeft > 0 && random() % (shape.users - u) < hotUsersLeft) {
      input.users.push_back(randomCase("HOT", random));
      --hotUsersLeft;
    } else {
      // A fifth of the users have a key no line has.
      std::size_t k = random() % (shape.keys + shape.keys / 4 + 1);
      input.users.push_back(keyOf(k));
    }
  }
  return input;
}

struct Outcome {
  Joined joined;
  ScoreJoinReport report;
};

/// `hint`: bytes of the score file to announce first, or none.
Outcome runJoin(SpillFiles& files, const ScoreJoinTuning& tuning,
                const Input& input, std::uint64_t hint = 0) {
  ScoreJoin join(
      files, tuning,
      tuning.workers > 1 ? threadTasks(tuning.workers) : ScoreJoinTasks());
  if (hint > 0) {
    join.expectLineBytes(hint);
  }
  // Lines and users interleaved, as a run that reads both at once would.
  std::size_t u = 0;
  for (std::size_t i = 0; i < input.lines.size(); ++i) {
    join.addLine(input.lines[i].key, input.lines[i].bytes);
    if (i % 3 == 0 && u < input.users.size()) {
      join.addUser(input.users[u++]);
    }
  }
  for (; u < input.users.size(); ++u) {
    join.addUser(input.users[u]);
  }
  Outcome outcome;
  join.finish([&outcome](std::uint64_t user, std::string_view line) {
    outcome.joined.emplace_back(user, std::string(line));
  });
  outcome.report = join.report();
  return outcome;
}

std::uint64_t bytesOf(const Input& input, const Joined& joined) {
  std::uint64_t bytes = 0;
  for (const Line& line : input.lines) {
    bytes += line.key.size() + line.bytes.size();
  }
  for (const std::string& user : input.users) {
    bytes += user.size();
  }
  for (const auto& [user, line] : joined) {
    bytes += line.size();
  }
  return bytes;
}

class ScoreJoinTest : public testing::Test {
 protected:
  ScoreJoinTest() {
    int error = 0;
    files_ = newPosixSpillFiles(place_.path(), &error);
  }
  TempDirectory place_{"velmora-join"};
  std::unique_ptr<SpillFiles> files_;
};

struct Budget {
  const char* name;
  ScoreJoinTuning tuning;
  bool spills;
};

// Which ways through the join the table took, over all its rows.
struct Paths {
  bool splitAgain = false;  ///< a partition partitioned again
  bool inPieces = false;    ///< a partition's lines joined in pieces
  bool manyMerges = false;  ///< more runs than one merge reads at once
  bool neighbours = false;  ///< runs merged with their neighbours first
};

TEST_F(ScoreJoinTest, MatchesThePlainJoinAtEveryBudgetAndShape) {
  ASSERT_NE(files_, nullptr);
  const Shape kShapes[] = {
      {"few lines", 40, 30, 10},
      {"many keys", 3000, 1500, 1200},
      {"one key with thousands of lines, one user of it", 2000, 800, 400, 4000,
       1},
      {"many users of one key with many lines", 500, 600, 100, 300, 200},
      {"users whose keys no line has beside a huge key", 200, 3000, 40, 6000,
       0},
      {"no lines", 0, 50, 10},
      {"no users", 100, 0, 10},
  };
  const Budget kBudgets[] = {
      {"room for all", scoreJoinTuningFor(std::size_t{64} << 20), false},
      {"16 KiB, as tuned", scoreJoinTuningFor(16 << 10), true},
      {"4 KiB, two ways, many levels and merges", {4096, 256, 2}, true},
      {"3 KiB, four ways", {3072, 256, 4}, true},
      {"64 KiB, four workers of 16 KiB", {65536, 256, 16, 4}, true},
      {"24 KiB, three workers", {24576, 256, 8, 3}, true},
      {"64 KiB, four workers, runs merged down to three",
       {65536, 256, 16, 4, 1, 0, 3},
       true},
  };
  Paths paths;
  for (const Shape& shape : kShapes) {
    Input input = makeInput(shape, 11);
    Joined expected = referenceJoin(input);
    for (const Budget& budget : kBudgets) {
      SCOPED_TRACE(std::string(shape.name) + " at " + budget.name);
      Outcome outcome = runJoin(*files_, budget.tuning, input);
      ASSERT_EQ(outcome.joined.size(), expected.size());
      EXPECT_TRUE(outcome.joined == expected);
      const ScoreJoinReport& report = outcome.report;
      if (input.lines.size() + input.users.size() > 100) {
        EXPECT_EQ(report.spilled, budget.spills);
      }
      // Bounded by the budget, give or take the one record that is always
      // taken whole (the longest line here is under 2 KiB).
      EXPECT_LE(report.memoryPeak, budget.tuning.memory + 2048);
      // Linear in what goes in and comes out: each byte is written a few
      // times (the partitions, one or two levels more, the runs, a merge
      // pass or two) and read back as often; users read once for each
      // piece of a partition's lines.
      std::uint64_t moved = bytesOf(input, expected) + 1;
      EXPECT_LE(report.bytesSpilled, 24 * moved);
      EXPECT_LE(report.bytesReadBack, 48 * moved);
      EXPECT_EQ(report.diskInUse, 0u);
      paths.splitAgain |= report.deepestLevel > 1;
      paths.inPieces |= report.pieces > report.runs;
      paths.manyMerges |= report.mergePasses > 1;
      paths.neighbours |= report.neighbourPasses > 0;
    }
  }
  EXPECT_TRUE(paths.splitAgain);
  EXPECT_TRUE(paths.inPieces);
  EXPECT_TRUE(paths.manyMerges);
  EXPECT_TRUE(paths.neighbours);
}

TEST_F(ScoreJoinTest, RandomInputsAtTinyBudgets) {
  ASSERT_NE(files_, nullptr);
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    Shape shape{"random",
                1 + random() % 3000,
                1 + random() % 2000,
                1 + random() % 500,
                random() % 3 == 0 ? random() % 2000 : 0,
                random() % 4};
    Input input = makeInput(shape, seed);
    Joined expected = referenceJoin(input);
    ScoreJoinTuning tuning{2048 + random() % 60000, 256u << (random() % 2),
                           std::size_t{2} << (random() % 3), 1 + random() % 4};
    SCOPED_TRACE("seed " + std::to_string(seed) + ", memory " +
                 std::to_string(tuning.memory));
    // Half the rows announce a size first: right, or far too large, which
    // partitions from the first line whatever the size.
    std::uint64_t hint = 0;
    if (seed % 2 == 0) {
      for (const Line& line : input.lines) {
        hint += line.bytes.size();
      }
      hint = seed % 4 == 0 ? hint : hint * 1000 + 1;
    }
    Outcome outcome = runJoin(*files_, tuning, input, hint);
    EXPECT_TRUE(outcome.joined == expected);
    EXPECT_EQ(outcome.report.diskInUse, 0u);
    EXPECT_LE(outcome.report.memoryPeak, tuning.memory + 2048);
    // In bulk: the same bytes and the same number of lines.
    std::string expectedBytes;
    for (const auto& [user, line] : expected) {
      expectedBytes += line;
    }
    ScoreJoin join(
        *files_, tuning,
        tuning.workers > 1 ? threadTasks(tuning.workers) : ScoreJoinTasks());
    if (hint > 0) {
      join.expectLineBytes(hint);
    }
    for (const Line& line : input.lines) {
      join.addLine(line.key, line.bytes);
    }
    for (const std::string& user : input.users) {
      join.addUser(user);
    }
    std::string bytes;
    std::uint64_t lines = 0;
    join.finishInBulk([&](std::string_view more, std::uint64_t count) {
      EXPECT_GT(count, 0u);
      bytes += more;
      lines += count;
    });
    EXPECT_EQ(lines, expected.size());
    EXPECT_TRUE(bytes == expectedBytes);
    EXPECT_LE(join.report().memoryPeak, tuning.memory + 2048);
  }
}

// Lines added by stretches on threads of their own come after those added
// before and before those added after, in the order of the stretches; a
// stretch not kept leaves nothing.
TEST_F(ScoreJoinTest, StretchesAddedSideBySideJoinInTheirOrder) {
  ASSERT_NE(files_, nullptr);
  Input input = makeInput({"many keys", 6000, 2000, 900, 3000, 2}, 21);
  Joined expected = referenceJoin(input);
  for (std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    // The file's size known: partitions for the workers' shares, blocks
    // small enough for every stretch's writers.
    ScoreJoinTuning tuning{32768, 1024, 4, workers, 4, 200000};
    ScoreJoin join(*files_, tuning,
                   workers > 1 ? threadTasks(workers) : ScoreJoinTasks());
    join.expectLineBytes(std::uint64_t{1} << 30);
    ASSERT_TRUE(join.partitioned());
    std::size_t n = input.lines.size();
    std::size_t before = n / 10;
    std::size_t after = n - n / 10;
    for (std::size_t i = 0; i < before; ++i) {
      join.addLine(input.lines[i].key, input.lines[i].bytes);
    }
    join.openStretches(4);
    std::vector<std::thread> threads;
    for (std::size_t s = 0; s < 4; ++s) {
      threads.emplace_back([&, s] {
        if (s == 3) {
          // Read from where no line began: dropped.
          for (const Line& line : input.lines) {
            join.addLineOf(s, line.key, "wrong\r\n");
          }
          return;
        }
        std::size_t first = before + (after - before) * s / 3;
        std::size_t last = before + (after - before) * (s + 1) / 3;
        for (std::size_t i = first; i < last; ++i) {
          join.addLineOf(s, input.lines[i].key, input.lines[i].bytes);
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    join.closeStretches(3);
    for (std::size_t i = after; i < n; ++i) {
      join.addLine(input.lines[i].key, input.lines[i].bytes);
    }
    for (const std::string& user : input.users) {
      join.addUser(user);
    }
    Joined joined;
    join.finish([&joined](std::uint64_t user, std::string_view line) {
      joined.emplace_back(user, std::string(line));
    });
    EXPECT_TRUE(joined == expected);
    ScoreJoinReport report = join.report();
    EXPECT_EQ(report.diskInUse, 0u);
    EXPECT_LE(report.memoryPeak, tuning.memory + 2048);
  }
}

TEST(ScoreJoinDiskTest, AFullDiskWhileSpillingFailsWith61AndLeavesNothing) {
  TempDirectory place("velmora-join-disk");
  TmpfsMount disk(place.path(), 16 * 4096);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  std::size_t room = disk.freeBytes();
  int error = 0;
  std::unique_ptr<SpillFiles> files = newPosixSpillFiles(place.path(), &error);
  ASSERT_NE(files, nullptr);
  // Some 200 KiB of lines through a 64 KiB disk.
  Input input = makeInput({"large", 8000, 2000, 1000}, 5);
  EXPECT_EQ(failureOf([&] { runJoin(*files, {8192, 512, 4}, input); }), 61);
  EXPECT_EQ(disk.freeBytes(), room);
  EXPECT_TRUE(place.names().empty());
}

// The disk fills while the partitions are joined and merged, after every
// line and user went out: the failure comes from the workers' threads.
TEST(ScoreJoinDiskTest, AFullDiskWhileJoiningFailsWith61FromAnyWorker) {
  Input input = makeInput({"large", 8000, 4000, 1000}, 9);
  auto addAll = [&input](ScoreJoin& join) {
    for (const Line& line : input.lines) {
      join.addLine(line.key, line.bytes);
    }
    for (const std::string& user : input.users) {
      join.addUser(user);
    }
  };
  for (std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    ScoreJoinTuning tuning{65536, 512, 8, workers};
    // How much disk the adds take, and the finish at most.
    std::uint64_t afterAdds = 0;
    std::uint64_t atMost = 0;
    {
      TempDirectory roomy("velmora-join-disk");
      int error = 0;
      std::unique_ptr<SpillFiles> files =
          newPosixSpillFiles(roomy.path(), &error);
      ASSERT_NE(files, nullptr);
      ScoreJoin join(*files, tuning, threadTasks(workers));
      addAll(join);
      afterAdds = join.report().diskInUse;
      join.finish([](std::uint64_t, std::string_view) {});
      atMost = join.report().diskPeak;
    }
    ASSERT_GT(atMost, afterAdds + 8 * 4096);
    TempDirectory place("velmora-join-disk");
    std::size_t size = (afterAdds + atMost) / 2 / 4096 * 4096;
    TmpfsMount disk(place.path(), size);
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.error();
    }
    std::size_t room = disk.freeBytes();
    int error = 0;
    std::unique_ptr<SpillFiles> files =
        newPosixSpillFiles(place.path(), &error);
    ASSERT_NE(files, nullptr);
    {
      ScoreJoin join(*files, tuning, threadTasks(workers));
      addAll(join);
      EXPECT_EQ(failureOf([&] {
                  join.finish([](std::uint64_t, std::string_view) {});
                }),
                61);
    }
    EXPECT_EQ(disk.freeBytes(), room);
    EXPECT_TRUE(place.names().empty());
  }
}

}  // namespace
