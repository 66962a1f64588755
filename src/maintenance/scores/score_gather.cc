#include "maintenance/scores/score_gather.h"

namespace {

// Whether the plain line at `line` (of `size` bytes to the data's end) has
// the key `upperKey`, which holds no comma: its first `upperKey.size()`
// bytes upper-cased are the key's, and a comma follows them.
bool plainLineHasKey(const char* line, std::size_t size,
                     std::string_view upperKey) {
  std::size_t n = upperKey.size();
  if (n >= size || line[n] != ',') {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (upperAscii(line[i]) != upperKey[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

template <class Offset>
void findLines(const ScoreIndex<Offset>& index, std::string_view data,
               KeyAhead& key) {
  key.found.clear();
  constexpr Offset kPlain = LineEntry<Offset>::kPlain;
  for (std::size_t i = key.first;
       i < key.last && index.lines[i].hash <= key.hash; ++i) {
    if (index.lines[i].hash == key.hash) {
      // A line of a score file is short, but one in four or so runs into
      // the next cache line.
      const char* line = data.data() + (index.lines[i].start & ~kPlain);
      __builtin_prefetch(line);
      __builtin_prefetch(line + 24);
      key.found.push_back(static_cast<std::size_t>(index.lines[i].start));
    }
  }
}

template <class Offset>
std::size_t emitLines(std::string_view data, std::string_view upperKey,
                      const std::vector<std::size_t>& found, std::string& out,
                      GatherScratch& scratch) {
  constexpr Offset kPlain = LineEntry<Offset>::kPlain;
  ScannedField& key = scratch.key;
  ScannedField& value = scratch.value;
  // A plain line's key runs to its first comma: a key with a comma is no
  // plain line's.
  const bool plainMayMatch = upperKey.find(',') == std::string_view::npos;
  std::size_t lines = 0;
  for (std::size_t marked : found) {
    std::size_t start = marked & ~static_cast<std::size_t>(kPlain);
    if ((marked & kPlain) != 0) {
      const char* line = data.data() + start;
      std::size_t size = data.size() - start;
      if (!plainMayMatch || !plainLineHasKey(line, size, upperKey)) {
        continue;  // another key of the same hash
      }
      ++lines;
      // A plain value is short and ends in CR LF: its line is in the
      // cache, and a plain loop finds the end sooner than a call.
      std::size_t end = upperKey.size() + 1;
      while (line[end] != '\n') {
        ++end;
      }
      out.append(line, end + 1);
      continue;
    }
    bool touched = false;
    scanField(data, start, &key, &scratch.keyBytes, &touched);
    upperCaseInto(scratch.upper, key.value);
    if (scratch.upper != upperKey) {
      continue;  // another key of the same hash
    }
    ++lines;
    scanField(data, key.next, &value, &scratch.valueBytes, &touched);
    out.append(writtenScoreLine(key, value,
                                data.substr(start, value.next - start),
                                scratch.line, scratch.quoted));
  }
  return lines;
}

template void findLines(const ScoreIndex<std::uint32_t>&, std::string_view,
                        KeyAhead&);
template void findLines(const ScoreIndex<std::uint64_t>&, std::string_view,
                        KeyAhead&);
template std::size_t emitLines<std::uint32_t>(std::string_view,
                                              std::string_view,
                                              const std::vector<std::size_t>&,
                                              std::string&, GatherScratch&);
template std::size_t emitLines<std::uint64_t>(std::string_view,
                                              std::string_view,
                                              const std::vector<std::size_t>&,
                                              std::string&, GatherScratch&);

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
  // Room a batch before left in its strings is used again.
  batch.out.resize(workers);
  for (std::string& out : batch.out) {
    out.clear();
  }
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
