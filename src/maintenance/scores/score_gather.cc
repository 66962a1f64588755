#include "maintenance/scores/score_gather.h"

std::size_t gatherGroup(const ScoreSource& scores, std::string_view scoreKey,
                        std::string& out) {
  return gatherKeys(
      scores, 1, [scoreKey](std::size_t) { return scoreKey; }, out, [] {});
}

void gatherInto(const ScoreSource& scores, GatherBatch& batch, TaskPool& pool,
                std::size_t workers) {
  std::size_t users = batch.ends.size();
  // Room a batch before left in its strings is used again.
  batch.out.resize(workers);
  for (std::string& out : batch.out) {
    out.clear();
  }
  batch.lines.assign(workers, 0);
  pool.run(workers, [&](std::size_t w) {
    std::size_t first = users * w / workers;
    std::size_t last = users * (w + 1) / workers;
    batch.lines[w] = gatherKeys(
        scores, last - first,
        [&](std::size_t i) { return batch.keyOf(first + i); }, batch.out[w],
        [] {});
  });
}
