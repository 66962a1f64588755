// The carried users' score lines while the live score file fits in memory:
// the file read whole and indexed (ScoreReading), the users' keys gathered
// in batches on the pool while the users go on, into the new score file's
// block.
#ifndef VELMORA_MAINTENANCE_SCORES_INDEXED_SCORES_H_
#define VELMORA_MAINTENANCE_SCORES_INDEXED_SCORES_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/output/out_block.h"
#include "maintenance/scores/score_gather.h"
#include "maintenance/scores/score_index.h"
#include "maintenance/scores/score_reading.h"
#include "maintenance/scores/score_spill.h"
#include "platform/tasks.h"

struct Runtime;

class IndexedScores {
 public:
  /// On `pool` and up to `threads` threads, split as `tuning` says; the
  /// lines go to `out`, which must outlive it.
  IndexedScores(Runtime& rt, TaskPool& pool, std::size_t threads,
                const FastLoopTuning& tuning, OutBlock& out);
  /// Waits for the gatherings and the sort.
  ~IndexedScores();
  IndexedScores(const IndexedScores&) = delete;
  IndexedScores& operator=(const IndexedScores&) = delete;

  /// Reads and indexes the live score file of the open reading `channel`;
  /// what ends its reading. Raises std::bad_alloc when it cannot be held.
  ScoreLinesFed read(int channel);
  /// The next carried user's score key, its lines gathered later. Only
  /// while the file read to its end.
  void addUser(std::string_view scoreKey);
  /// Waits for the sort; raises std::bad_alloc when it had no memory.
  void waitForIndex() { reading_.waitForIndex(); }
  /// The lines of `scoreKey` into the block at once, after the index is
  /// sorted: the one carried user a failing file lets through.
  void gatherNow(std::string_view scoreKey);
  /// Every waiting user's lines into the block, in the users' order.
  void finish();
  /// Gives the index up (its memory with it) for the join.
  void giveUp() { reading_.giveUp(); }

 private:
  // A batch whose lines are being gathered on the pool beside the run.
  struct Gathering {
    GatherBatch batch;
    TaskThread job;  ///< goes first: it uses the batch
  };

  void launchGather();
  void queueGather();
  void startGathers();
  void collectGathered(bool all);
  void gatherHere(GatherBatch& batch);
  void appendGathered(GatherBatch& batch);
  void giveSpareOut(GatherBatch& batch);
  std::size_t gatherWorkers(std::size_t most, std::size_t users) const;

  Runtime& rt_;
  TaskPool& pool_;
  const std::size_t threads_;
  const FastLoopTuning tuning_;
  OutBlock& out_;
  int channel_ = 0;  ///< the live score file's, once read
  ScoreSource scores_;
  ScoreReading reading_;
  GatherBatch pending_;
  /// Full batches of waiting users, in order, while the index is sorted.
  std::deque<GatherBatch> parked_;
  /// Full batches handed over once the index is sorted, in order, not yet
  /// started.
  std::deque<GatherBatch> queued_;
  /// Batches started on the pool, in order, at most kGatheredAhead: their
  /// lines wait in memory until they are taken.
  std::deque<std::unique_ptr<Gathering>> gathering_;
  static constexpr std::size_t kGatheredAhead = 2;
  /// The strings of batches written, kept with their room for the next
  /// ones: a batch's lines in fresh memory would cost a page fault for
  /// every page. Only on the run's thread.
  std::vector<std::vector<std::string>> spareOut_;
};

#endif  // VELMORA_MAINTENANCE_SCORES_INDEXED_SCORES_H_
