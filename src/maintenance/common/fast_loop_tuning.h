// How the fast record loop splits its work: one value, with the production
// defaults here. Tests run at these defaults and at a fine tuning that makes
// batches, stretches and gatherings begin anywhere with little data. A
// stretch is always a part of the score file that one thread reads beside
// the others, for the index or for the join.
#ifndef VELMORA_MAINTENANCE_COMMON_FAST_LOOP_TUNING_H_
#define VELMORA_MAINTENANCE_COMMON_FAST_LOOP_TUNING_H_

#include <cstddef>

/// Bytes handed to a new file at once (the writer's blocks).
constexpr std::size_t kOutBlock = std::size_t{512} << 10;
/// The user file is read in windows of at least this size, and of at most
/// the second; a record longer than that goes to the reference loop.
constexpr std::size_t kUserWindow = std::size_t{8} << 20;
constexpr std::size_t kLongestWindow = std::size_t{16} << 20;
/// Bytes written to a new file between two syncs beside the run; the writer
/// beside takes over from the run once a file holds this many.
constexpr std::size_t kSyncEvery = std::size_t{8} << 20;
/// Stretches of the score file read side by side into the spilling join,
/// at most: each holds a block for every partition.
constexpr std::size_t kMostScoreFeeders = 16;
/// Bytes of the user window whose fields are read ahead at once.
constexpr std::size_t kReadAheadRegion = std::size_t{1} << 20;

struct FastLoopTuning {
  /// Threads in all, the run's own included; 0: one for each core the
  /// process may use. At most 64 are used.
  unsigned threads = 0;
  /// Carried users whose score lines are gathered together.
  std::size_t gatherBatch = 32768;
  /// Stretches a region of the user file is read ahead in, at most, each
  /// a part for the pool; more would only take cores from the run and the
  /// score side.
  std::size_t readers = 8;
  /// Each thread reading the user file ahead takes 2^this bytes at least:
  /// a thread pays from 32 KiB.
  int shortestReadAheadLog2 = 15;
  /// Carried users per gathering thread, at least: a thread pays from about
  /// a thousand.
  std::size_t usersPerGatherer = 1024;
  /// Score file bytes per indexing thread, at least: threads pay only where
  /// there is much to read. 0: every thread, however short the file.
  std::size_t scoreBytesPerIndexer = std::size_t{1} << 20;
  /// Score files from this size on are read twice for their index instead
  /// of holding its entries twice (each stretch's and the index's own)
  /// while they are put in place: beyond it the memory, and the clearing of
  /// it, cost more than a second reading of the lines on every core.
  std::size_t indexReadTwiceFrom = std::size_t{256} << 20;

  /// The fine tuning of the tests, on `threads` threads: small batches,
  /// read-ahead on every thread in short stretches, one user per gatherer,
  /// every thread on the index, and the score file read twice.
  static FastLoopTuning fine(unsigned threads) {
    FastLoopTuning t;
    t.threads = threads;
    t.gatherBatch = 64;
    t.readers = 64;
    t.shortestReadAheadLog2 = 5;
    t.usersPerGatherer = 1;
    t.scoreBytesPerIndexer = 0;
    t.indexReadTwiceFrom = 0;
    return t;
  }
};

#endif  // VELMORA_MAINTENANCE_COMMON_FAST_LOOP_TUNING_H_
