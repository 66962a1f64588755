// The fast loop's score lines while they fit in memory: the live score file
// read whole, its lines indexed by key on the pool, and the index sorted on
// the pool while the users go on.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_READING_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_READING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "maintenance/scores/score_index.h"
#include "maintenance/scores/score_spill.h"
#include "platform/tasks.h"

struct Runtime;

class ScoreReading {
 public:
  /// Into `scores`, on `pool` and up to `threads` at once, each reading
  /// `bytesPerIndexer` of the file at least (0: every thread); a file of
  /// `readTwiceFrom` bytes or more is read twice.
  ScoreReading(ScoreSource& scores, TaskPool& pool, std::size_t threads,
               std::size_t bytesPerIndexer, std::size_t readTwiceFrom);
  /// Waits for the sort.
  ~ScoreReading();
  ScoreReading(const ScoreReading&) = delete;
  ScoreReading& operator=(const ScoreReading&) = delete;

  /// Reads and indexes the live score file of the open reading `channel`;
  /// what ends its reading, also kept in the source's `failure`. The sort
  /// may go on beside: raises std::bad_alloc when the file cannot be held.
  ScoreLinesFed read(Runtime& rt, int channel);
  /// Whether the lines are sorted, so that they can be gathered.
  bool sorted() const { return sorted_; }
  /// Waits for the sort; raises what ended it (std::bad_alloc: no memory).
  void waitForIndex();
  /// Gives the index up, once its sort has ended, and empties the source:
  /// the lines go to the spilling join instead.
  void giveUp();

 private:
  void index();

  ScoreSource& scores_;
  TaskPool& pool_;
  std::size_t threads_;
  std::size_t bytesPerIndexer_;
  std::size_t readTwiceFrom_;
  std::unique_ptr<ScoreIndexing<std::uint32_t>> indexing_;
  /// The sort going on beside the users; its join raises what ended it.
  TaskThread sorter_;
  std::atomic<bool> sorted_{true};
};

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_READING_H_
