/*
 * Checks how a memory budget becomes a block size and a fan-out, first from the memory alone, then
 * once a tuning is fitted to its feeders and line bytes. Both tests walk a table, tracing the
 * row's memory or name so that a failure tells which one broke.
 */
#include "maintenance/scores/score_join_tuning.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(ScoreJoinTuningTest, ForABudget) {
  struct Case {
    std::size_t memory;
    std::size_t blockSize;
    std::size_t fanOut;
  };
  // In each row fan-out times block size takes a quarter of the memory or less: 64 * 256 KiB is 16
  // MiB of 64 MiB, and 4 * 64 is 256 of 1024 bytes.
  const Case kCases[] = {
      {std::size_t{64} << 20, 256 << 10, 64},
      {std::size_t{512} << 20, 256 << 10, 128},
      {std::size_t{1} << 20, 4096, 64},
      {16 << 10, 64, 64},
      {1024, 64, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.memory);
    ScoreJoinTuning tuning = scoreJoinTuningFor(c.memory);
    EXPECT_EQ(tuning.memory, c.memory);
    EXPECT_EQ(tuning.blockSize, c.blockSize);
    EXPECT_EQ(tuning.fanOut, c.fanOut);
  }
}

// Brought within its memory: the writers of every partition and stretch
// fit in half of it, blocks stay at 16 KiB or more where they were, and a
// file's size asks for partitions that fit a worker's share.
TEST(ScoreJoinTuningTest, WithinItsMemory) {
  struct Case {
    const char* name;
    ScoreJoinTuning tuning;
    std::size_t blockSize;
    std::size_t fanOut;
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const Case kCases[] = {
      {"as tuned, one feeder, no size: as it was",
       scoreJoinTuningFor(43 * kMiB), 128 << 10, 64},
      {"a block larger than a 16th of the memory", {4096, 1024, 8}, 256, 4},
      {"1,000,000 users' score file at 64M, seven workers and feeders",
       {43 * kMiB, 128 << 10, 64, 7, 7, 155 * kMiB},
       16 << 10,
       128},
      {"ten times the file: no more partitions than 16 KiB blocks allow",
       {43 * kMiB, 128 << 10, 64, 7, 7, 1550 * kMiB},
       16 << 10,
       128},
      {"512M: partitions for the shares, blocks of what is left",
       {490 * kMiB, 256 << 10, 128, 7, 7, 1550 * kMiB},
       128 << 10,
       128},
      {"a tiny budget keeps its small blocks",
       {16384, 64, 64, 1, 4, 100000},
       64,
       16},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScoreJoinTuning within = scoreJoinTuningWithin(c.tuning);
    EXPECT_EQ(within.blockSize, c.blockSize);
    EXPECT_EQ(within.fanOut, c.fanOut);
    // The bound is not asked of a lone feeder without a size: the first row would need 2 * 3 * 64
    // * 128 KiB = 48 MiB of its 43. With seven feeders, 2 * 9 * 128 * 16 KiB = 36 MiB fits.
    if (c.tuning.feeders > 1 || c.tuning.lineBytes > 0) {
      EXPECT_LE(2 * (within.feeders + 2) * within.fanOut * within.blockSize,
                within.memory);
    }
  }
}

}  // namespace
