// Joined runs merged back from the spill in user order, a block of each at
// a time: neighbouring runs into fewer, or some ranges of users of every
// run into a sink, the lines of one user in the order of the runs.
#ifndef VELMORA_MAINTENANCE_SCORES_JOINED_RUN_MERGE_H_
#define VELMORA_MAINTENANCE_SCORES_JOINED_RUN_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "maintenance/scores/join_callbacks.h"
#include "maintenance/scores/joined_runs.h"
#include "maintenance/scores/score_join_tuning.h"
#include "services/files/spill_store.h"

/// Merges the runs of one join, and notes the most its merges held at
/// once, as they count it; merges side by side may note from any thread.
class JoinedRunMerger {
 public:
  /// `sinkHeld`: what the sink of the lines holds beside a merge.
  JoinedRunMerger(SpillStore& store, const UserRanges& ranges,
                  const ScoreJoinTuning& tuning, const ScoreJoinTasks& tasks,
                  std::uint64_t sinkHeld)
      : store_(store),
        ranges_(ranges),
        tuning_(tuning),
        tasks_(tasks),
        sinkHeld_(sinkHeld) {}

  /// Merges neighbouring runs, groups of them side by side, until no more
  /// than `most` are left (at least one); the runs merged are given back
  /// to the spill. Returns the passes it took.
  int mergeNeighbours(std::vector<JoinedRun>& runs, std::size_t most);

  /// The lines of ranges [first, last) of every run merged into `sink`:
  /// where there are more runs than the memory reads at once, neighbours
  /// are merged first, which keeps the order of runs that share a user.
  /// Returns the passes it took.
  int mergeRanges(std::vector<JoinedRun>& runs, std::size_t first,
                  std::size_t last, const ScoreLineSink& sink);

  /// Takes `held` into the most held at once.
  void note(std::uint64_t held);
  std::uint64_t memoryPeak() const { return peak_; }

 private:
  /// A part of a run: the lines of some ranges of users.
  struct Slice {
    SpillStream* stream;
    std::uint64_t from;
    std::uint64_t to;
  };

  template <class Emit>
  void merge(const std::vector<Slice>& group, Emit emit);

  SpillStore& store_;
  const UserRanges& ranges_;
  const ScoreJoinTuning& tuning_;
  const ScoreJoinTasks& tasks_;
  std::uint64_t sinkHeld_;
  std::mutex noteLock_;  ///< merges side by side note what they hold
  std::uint64_t peak_ = 0;
};

#endif  // VELMORA_MAINTENANCE_SCORES_JOINED_RUN_MERGE_H_
