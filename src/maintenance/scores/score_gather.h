// The fast loop's gathering of carried users' score lines from the index:
// each key's lines in file order, as the new score file holds them, for a
// batch of users on several threads.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_GATHER_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_GATHER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/scores/score_index.h"
#include "maintenance/scores/score_line.h"
#include "maintenance/users/field_scan.h"
#include "maintenance/users/user_record.h"
#include "platform/tasks.h"
#include "services/text/text.h"

struct GatherScratch {
  ScannedField key;
  ScannedField value;
  std::string keyBytes;
  std::string valueBytes;
  std::string quoted;
  std::string line;
  std::string upper;
};

// The lines whose key has the hash of an upper-cased key, marked as in the
// index, in file order; each is fetched, to be read soon.
template <class Offset>
void findLines(const ScoreIndex<Offset>& index, std::string_view data,
               std::string_view upperKey, std::vector<std::size_t>& found) {
  found.clear();
  if (index.directory.empty()) {
    return;
  }
  std::uint32_t hash = keyHash(upperKey);
  std::size_t slot = hash >> (32 - index.bits);
  std::size_t first = index.directory[slot];
  std::size_t last = index.directory[slot + 1];
  constexpr Offset kPlain = LineEntry<Offset>::kPlain;
  for (std::size_t i = first; i < last && index.lines[i].hash <= hash; ++i) {
    if (index.lines[i].hash == hash) {
      __builtin_prefetch(data.data() + (index.lines[i].start & ~kPlain));
      found.push_back(static_cast<std::size_t>(index.lines[i].start));
    }
  }
}

// Appends the lines `found` whose key is `upperKey` to `out` as the line
// write gives them; returns how many.
template <class Offset>
std::size_t emitLines(std::string_view data, std::string_view upperKey,
                      const std::vector<std::size_t>& found, std::string& out,
                      GatherScratch& scratch) {
  constexpr Offset kPlain = LineEntry<Offset>::kPlain;
  ScannedField& key = scratch.key;
  ScannedField& value = scratch.value;
  std::size_t lines = 0;
  for (std::size_t marked : found) {
    std::size_t start = marked & ~static_cast<std::size_t>(kPlain);
    if ((marked & kPlain) != 0) {
      // Its key runs to the first comma, and the line to the first LF.
      const char* line = data.data() + start;
      const char* end = data.data() + data.size();
      auto comma = static_cast<const char*>(
          std::memchr(line, ',', static_cast<std::size_t>(end - line)));
      upperCaseInto(
          scratch.upper,
          std::string_view(line, static_cast<std::size_t>(comma - line)));
      if (scratch.upper != upperKey) {
        continue;  // another key of the same hash
      }
      ++lines;
      auto lf = static_cast<const char*>(
          std::memchr(comma, '\n', static_cast<std::size_t>(end - comma)));
      out.append(line, static_cast<std::size_t>(lf + 1 - line));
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

// Appends the score lines of score keys to `out`, one key after another:
// `keyOf(i)` gives key i of `count`, and `afterEach()` runs after each
// key's lines. The lines of the next key are fetched while those of this
// one are copied, for they lie all over the file. Returns how many.
template <class Offset, class KeyOf, class AfterEach>
std::size_t gatherKeys(const ScoreIndex<Offset>& index, std::string_view data,
                       std::size_t count, KeyOf keyOf, std::string& out,
                       AfterEach afterEach) {
  GatherScratch scratch;
  std::array<std::string, 2> keys;
  std::array<std::vector<std::size_t>, 2> found;
  std::size_t lines = 0;
  if (count > 0) {
    upperCaseInto(keys[0], keyOf(0));
    findLines(index, data, keys[0], found[0]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t now = i & 1;
    std::size_t next = now ^ 1;
    if (i + 1 < count) {
      upperCaseInto(keys[next], keyOf(i + 1));
      findLines(index, data, keys[next], found[next]);
    }
    lines += emitLines<Offset>(data, keys[now], found[now], out, scratch);
    afterEach();
  }
  return lines;
}

template <class KeyOf, class AfterEach>
std::size_t gatherKeys(const ScoreSource& scores, std::size_t count,
                       KeyOf keyOf, std::string& out, AfterEach afterEach) {
  return scores.isWide ? gatherKeys(scores.wide, scores.bytes, count, keyOf,
                                    out, afterEach)
                       : gatherKeys(scores.narrow, scores.bytes, count, keyOf,
                                    out, afterEach);
}

// Appends the score lines of one score key to `out`; returns how many.
std::size_t gatherGroup(const ScoreSource& scores, std::string_view scoreKey,
                        std::string& out);

// Carried users waiting for their score lines, and the lines gathered.
struct GatherBatch {
  std::string keys;               ///< their score keys, end to end
  std::vector<std::size_t> ends;  ///< where each key ends in `keys`
  std::vector<std::string> out;   ///< by worker, in the users' order
  std::vector<std::uint64_t> lines;

  void clear() {
    keys.clear();
    ends.clear();
    out.clear();
    lines.clear();
  }
  std::string_view keyOf(std::size_t u) const {
    std::size_t from = u == 0 ? 0 : ends[u - 1];
    return std::string_view(keys).substr(from, ends[u] - from);
  }
};

// Gathers the lines of a batch's users, each of `workers` threads taking a
// run of them.
void gatherInto(const ScoreSource& scores, GatherBatch& batch, TaskPool& pool,
                std::size_t workers);
// Starts gathering them so on the pool's workers, beside the caller; the
// join raises what a part raised. `scores` and `batch` stay until then.
TaskThread gatherBeside(const ScoreSource& scores, GatherBatch& batch,
                        TaskPool& pool, std::size_t workers);

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_GATHER_H_
