// How the spilling score join divides its memory: the size of its spill
// blocks, how many partitions it makes, how many threads join them and add
// lines, within a budget.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_JOIN_TUNING_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_JOIN_TUNING_H_

#include <cstddef>
#include <cstdint>

/// How the join divides its memory.
struct ScoreJoinTuning {
  std::size_t memory = 0;     ///< the most the join holds at once
  std::size_t blockSize = 0;  ///< of the spill streams and their buffers
  std::size_t fanOut = 0;     ///< partitions made of one (a power of two)
  /// Partitions joined side by side, each with its share of the memory
  /// (fewer when shares would be too small to work in).
  std::size_t workers = 1;
  /// Stretches of the score file that may add their lines side by side:
  /// each holds a block for every partition, so blocks are smaller.
  std::size_t feeders = 1;
  /// The score file's size when known: partitions are then made small
  /// enough for a worker's share.
  std::uint64_t lineBytes = 0;
  /// Runs the hand-over gathers from at once, at most; more are merged
  /// with their neighbours first. 0: as many as keep the reads long. Each
  /// gathering of a group of ranges reads each run's bytes of it, so with
  /// many runs (a budget small against the lines) those reads would grow
  /// with the runs times the groups.
  std::size_t mostRuns = 0;
};

/// The tuning for a budget of `memory` bytes: blocks of a 256th of it
/// (64 bytes to 256 KiB), as many partitions as half of it can buffer for
/// lines and users (2 to 128). A tuning given by hand is brought within
/// these bounds of its memory.
ScoreJoinTuning scoreJoinTuningFor(std::size_t memory);

/// `t` brought within its memory: blocks no larger than a sixteenth of it,
/// and no more partitions than half of it can buffer for lines and users.
/// With stretches side by side or the file's size known, enough partitions
/// for each to fit a worker's share, and the writers of every partition
/// (of every stretch too) in half the memory, in blocks of 16 KiB at least
/// where the tuning's are that large.
ScoreJoinTuning scoreJoinTuningWithin(ScoreJoinTuning t);

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_JOIN_TUNING_H_
