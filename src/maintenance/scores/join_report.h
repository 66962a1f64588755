// What the spilling score join did, for the benchmark and the tests.
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_REPORT_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_REPORT_H_

#include <cstdint>

/// What a join did, for the benchmark and the tests.
struct ScoreJoinReport {
  bool spilled = false;
  std::uint64_t memoryPeak = 0;     ///< the most the join held, as it counts
  std::uint64_t diskPeak = 0;       ///< the most spill bytes in use at once
  std::uint64_t bytesSpilled = 0;   ///< everything written to spill streams
  std::uint64_t bytesReadBack = 0;  ///< everything read from them
  std::uint64_t diskInUse = 0;      ///< spill bytes not given back yet
  std::uint64_t runs = 0;           ///< output runs merged
  int deepestLevel = 0;      ///< of partitioning: 1 when no partition split
  std::uint64_t pieces = 0;  ///< of lines joined in memory, one at least
  int mergePasses = 0;       ///< over the runs, the last one included
  /// Runs merged with their neighbours before the hand-over, when many.
  int neighbourPasses = 0;
};

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_REPORT_H_
