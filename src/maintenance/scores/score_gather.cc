#include "maintenance/scores/score_gather.h"

std::size_t gatherGroup(const ScoreSource& scores, std::string_view scoreKey,
                        std::string& out) {
  return gatherKeys(
      scores, 1, [scoreKey](std::size_t) { return scoreKey; }, out, [] {});
}

namespace {

// Makes room for `workers` runs of the batch's users, and gives the
// gathering of run `w`.
auto gatherParts(const ScoreSource& scores, GatherBatch& batch,
                 std::size_t workers) {
  batch.out.assign(workers, std::string());
  batch.lines.assign(workers, 0);
  return [&scores, &batch, workers](std::size_t w) {
    std::size_t users = batch.ends.size();
    std::size_t first = users * w / workers;
    std::size_t last = users * (w + 1) / workers;
    batch.lines[w] = gatherKeys(
        scores, last - first,
        [&](std::size_t i) { return batch.keyOf(first + i); }, batch.out[w],
        [] {});
  };
}

}  // namespace

void gatherInto(const ScoreSource& scores, GatherBatch& batch, TaskPool& pool,
                std::size_t workers) {
  pool.run(workers, gatherParts(scores, batch, workers));
}

TaskThread gatherBeside(const ScoreSource& scores, GatherBatch& batch,
                        TaskPool& pool, std::size_t workers) {
  return pool.start(workers, gatherParts(scores, batch, workers));
}
