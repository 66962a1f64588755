#include "maintenance/scores/score_join_tuning.h"

#include <algorithm>
#include <bit>

ScoreJoinTuning scoreJoinTuningFor(std::size_t memory) {
  ScoreJoinTuning tuning;
  tuning.memory = memory;
  tuning.blockSize = std::clamp<std::size_t>(std::bit_floor(memory / 256 + 1),
                                             64, std::size_t{256} << 10);
  tuning.fanOut = std::clamp<std::size_t>(
      std::bit_floor(memory / (4 * tuning.blockSize) + 1), 2, 128);
  return tuning;
}

ScoreJoinTuning scoreJoinTuningWithin(ScoreJoinTuning t) {
  t.blockSize = std::clamp<std::size_t>(
      t.blockSize, 64,
      std::max<std::size_t>(64, std::bit_floor(t.memory / 16)));
  t.fanOut = std::clamp<std::size_t>(
      std::bit_floor(t.fanOut), 2,
      std::max<std::size_t>(2, std::bit_floor(t.memory / (4 * t.blockSize))));
  t.workers = std::max<std::size_t>(t.workers, 1);
  t.feeders = std::max<std::size_t>(t.feeders, 1);
  if (t.feeders == 1 && t.lineBytes == 0) {
    return t;
  }
  if (t.lineBytes > 0) {
    // A line's record and its index take about four times its bytes in
    // the file: enough partitions for each to fit a worker's share.
    std::uint64_t share = std::max<std::size_t>(t.memory / t.workers, 1);
    t.fanOut = std::max<std::size_t>(
        t.fanOut,
        std::bit_ceil(static_cast<std::size_t>(
            std::min<std::uint64_t>(t.lineBytes * 4 / share + 1, 1024))));
  }
  // The writers of every partition, lines and users, and a line writer
  // of each stretch for every partition, in half the memory, with blocks
  // of 16 KiB at least where the tuning's are that large: smaller ones
  // cost a call of the system each, and the partitions too large for a
  // share are joined in pieces.
  std::size_t writers = 2 * (t.feeders + 2);
  std::size_t leastBlock = std::min<std::size_t>(16 << 10, t.blockSize);
  t.fanOut = std::clamp<std::size_t>(
      t.fanOut, 2,
      std::max<std::size_t>(2,
                            std::bit_floor(t.memory / (writers * leastBlock))));
  t.blockSize = std::clamp<std::size_t>(
      std::bit_floor(std::max<std::size_t>(t.memory / (writers * t.fanOut), 1)),
      64, t.blockSize);
  return t;
}
