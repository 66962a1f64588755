#include "maintenance/scores/joined_ranges.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "maintenance/scores/join_records.h"
#include "testing/join_tasks_testing.h"
#include "testing/temp_directory.h"

namespace {

using namespace join_records;
using Joined = std::vector<std::pair<std::uint64_t, std::string>>;

// A run as a partition's join writes it: its records in user order and
// the start of each range.
JoinedRun writeRun(SpillStore& store, const Joined& lines,
                   const UserRanges& ranges,
                   std::vector<std::uint64_t>& bytes) {
  SpillWriter out(store);
  std::vector<std::uint64_t> starts(ranges.count + 1);
  std::size_t next = 0;
  for (const auto& [user, line] : lines) {
    for (; next < ranges.count && ranges.firstUserOf(next) <= user; ++next) {
      starts[next] = out.size();
    }
    bytes[next - 1] += kJoinedHeader + line.size();
    char header[kJoinedHeader];
    put(header, user);
    put(header + 8, static_cast<std::uint32_t>(line.size()));
    out.append({header, kJoinedHeader});
    out.append(line);
  }
  for (; next <= ranges.count; ++next) {
    starts[next] = out.size();
  }
  JoinedRun run;
  run.stream = out.finish();
  SpillWriter startsOut(store);
  startsOut.append({reinterpret_cast<const char*>(starts.data()),
                    starts.size() * sizeof(std::uint64_t)});
  run.starts = startsOut.finish();
  return run;
}

struct Shape {
  const char* name;
  std::size_t users;
  std::size_t runs;
  std::size_t ranges;
  std::size_t hotLines;  ///< of one user, beside the others' few
};

// Runs of random lines, each user's lines in several runs; the hand-over
// gives them in user order, a user's lines in the order of the runs, one
// at a time and in bulk, whether its ranges are gathered in memory or,
// too large for it, merged from the runs (in passes where the runs are
// more than the memory reads at once).
TEST(JoinedRangesTest, GivesEveryLineInUserOrderThenRunOrder) {
  TempDirectory place("velmora-ranges");
  int error = 0;
  std::unique_ptr<SpillFiles> files = newPosixSpillFiles(place.path(), &error);
  ASSERT_NE(files, nullptr);
  const Shape kShapes[] = {
      {"many users, few runs", 3000, 4, 16, 0},
      {"more runs than a merge reads at once", 500, 40, 4, 0},
      {"one user with thousands of lines", 200, 6, 8, 5000},
      {"more ranges than users", 5, 3, 64, 0},
  };
  const ScoreJoinTuning kTunings[] = {
      {std::size_t{1} << 20, 1024, 8, 4},  // room to gather every range
      {8192, 256, 8, 3},                   // ranges too large: merged
      {4096, 512, 2, 1},                   // in order, merged in passes
  };
  bool merged = false;    // a range merged from the runs
  bool inPasses = false;  // more runs than one merge reads
  for (const Shape& shape : kShapes) {
    std::mt19937 random(static_cast<unsigned>(shape.users + shape.runs));
    std::vector<Joined> byRun(shape.runs);
    for (std::size_t u = 0; u < shape.users; ++u) {
      std::size_t lines =
          u == 7 && shape.hotLines > 0 ? shape.hotLines : random() % 4;
      for (std::size_t i = 0; i < lines; ++i) {
        std::string line = "u" + std::to_string(u) + "," + std::to_string(i) +
                           std::string(random() % 20, 'x') + "\r\n";
        byRun[random() % shape.runs].emplace_back(u, line);
      }
    }
    Joined expected;
    for (const Joined& run : byRun) {
      expected.insert(expected.end(), run.begin(), run.end());
    }
    std::stable_sort(
        expected.begin(), expected.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string expectedBytes;
    for (const auto& [user, line] : expected) {
      expectedBytes += line;
    }
    for (const ScoreJoinTuning& tuning : kTunings) {
      SCOPED_TRACE(std::string(shape.name) + ", memory " +
                   std::to_string(tuning.memory));
      SpillStore store(*files, tuning.blockSize);
      UserRanges ranges{shape.users, shape.ranges};
      std::vector<std::uint64_t> bytes(ranges.count, 0);
      std::vector<JoinedRun> runs;
      for (const Joined& run : byRun) {
        runs.push_back(writeRun(store, run, ranges, bytes));
      }
      ScoreJoinTasks tasks =
          tuning.workers > 1 ? threadTasks(tuning.workers) : ScoreJoinTasks();
      Joined joined;
      RangesHandedOver one = handOverInRanges(
          store, runs, ranges, bytes, tuning, tasks,
          [&joined](std::uint64_t user, std::string_view line) {
            joined.emplace_back(user, std::string(line));
          },
          nullptr);
      EXPECT_TRUE(joined == expected);
      merged |= one.mergePasses > 0;
      inPasses |= one.mergePasses > 1;
      std::string handed;
      std::uint64_t lines = 0;
      ScoreBytesSink sink = [&](std::string_view more, std::uint64_t count) {
        handed += more;
        lines += count;
      };
      GatheredLines bulk{sink, handOverRoomFor(tuning.memory), {}, 0};
      RangesHandedOver inBulk = handOverInRanges(
          store, runs, ranges, bytes, tuning, tasks,
          [&bulk](std::uint64_t, std::string_view line) { bulk.add(line); },
          &bulk);
      bulk.handOver();
      EXPECT_EQ(lines, expected.size());
      EXPECT_TRUE(handed == expectedBytes);
      // Within the memory, give or take a line taken whole.
      EXPECT_LE(one.memoryPeak, tuning.memory + 2048);
      EXPECT_LE(inBulk.memoryPeak, tuning.memory + 2048);
      for (JoinedRun& run : runs) {
        store.release(run.stream);
        store.release(run.starts);
      }
      EXPECT_EQ(store.bytesInUse(), 0u);
    }
  }
  EXPECT_TRUE(merged);
  EXPECT_TRUE(inPasses);
}

}  // namespace
