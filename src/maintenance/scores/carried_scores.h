// The carried users' score lines, in the users' order, into the new score
// file: opened for a run, handed each carried user's score key, finished
// into the file. Two forms do the work: the index in memory (IndexedScores)
// and the join of spill files (JoinedScores), chosen here at the first
// carried user by the memory budget, the join taken after all when the
// index cannot get its memory. A score file whose reading fails strikes
// here as the statement-by-statement carry-over strikes: at the first
// carried user, after that user's lines before the failure.
#ifndef VELMORA_MAINTENANCE_SCORES_CARRIED_SCORES_H_
#define VELMORA_MAINTENANCE_SCORES_CARRIED_SCORES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/output/out_block.h"
#include "maintenance/scores/indexed_scores.h"
#include "maintenance/scores/score_spill.h"
#include "platform/tasks.h"

struct Runtime;

/// What the score side may take of the run.
struct CarriedScoresSetup {
  /// The memory the score lines may take; 0: no budget, always the index.
  std::uint64_t budget = 0;
  std::size_t threads = 1;  ///< in all, the run's own included
  FastLoopTuning tuning;
};

class CarriedScores {
 public:
  /// For one run, on `pool`; the lines go to `out` (channel 4's block),
  /// which must outlive it. Opens nothing yet.
  CarriedScores(Runtime& rt, TaskPool& pool, const CarriedScoresSetup& setup,
                OutBlock& out);
  ~CarriedScores();
  CarriedScores(const CarriedScores&) = delete;
  CarriedScores& operator=(const CarriedScores&) = delete;

  /// The next carried user's score key. The first opens channels 3 (the
  /// live score file) and 4 (the new one) and reads the live file; where
  /// that reading fails, raises as the carry-over does.
  void addUser(std::string_view scoreKey);
  /// Every carried user's lines into the block, in the users' order.
  void finish();
  /// On the way out of a failure: what can still be written is, as each
  /// line reached its channel before.
  void finishAfterFailure();
  /// Whether the lines went through the join.
  bool joined() const { return joined_; }

 private:
  void open();
  void openIndexed();
  void openJoined();
  void joinAfterAll();
  void openNewFile();
  void finishJoin();
  [[noreturn]] void raiseFed();

  Runtime& rt_;
  TaskPool& pool_;
  const CarriedScoresSetup setup_;
  OutBlock& out_;
  std::unique_ptr<IndexedScores> index_;
  std::unique_ptr<JoinedScores> join_;
  /// What ended the reading of the live score file.
  ScoreLinesFed fed_;
  bool open_ = false;
  bool joined_ = false;
};

#endif  // VELMORA_MAINTENANCE_SCORES_CARRIED_SCORES_H_
