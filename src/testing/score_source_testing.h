// The fast loop's score source over bytes a test gives, read and sorted as
// the loop reads and sorts the live score file.
#ifndef VELMORA_TESTING_SCORE_SOURCE_TESTING_H_
#define VELMORA_TESTING_SCORE_SOURCE_TESTING_H_

#include <cstring>
#include <memory>
#include <string>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/scores/score_index.h"
#include "platform/tasks.h"

/// A score source over bytes a test holds.
struct GivenScores : ScoreSource {
  std::string text;
};

/// The score file `text` read and sorted on `threads` threads; read twice
/// from `readTwiceFrom` bytes on.
inline std::unique_ptr<GivenScores> indexedScores(
    const std::string& text, std::size_t threads,
    std::size_t readTwiceFrom = FastLoopTuning().indexReadTwiceFrom) {
  auto scores = std::make_unique<GivenScores>();
  scores->text = text;
  scores->bytes = scores->text;
  TaskPool pool(threads - 1);
  ScoreIndexing<std::uint32_t> indexing(scores->bytes, pool, threads,
                                        readTwiceFrom, scores->narrow);
  scores->failure = indexing.readLines();
  indexing.sortLines();
  return scores;
}

#endif  // VELMORA_TESTING_SCORE_SOURCE_TESTING_H_
