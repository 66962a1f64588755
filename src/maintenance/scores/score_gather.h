// The fast loop's gathering of carried users' score lines from the index:
// each key's lines in file order, as the new score file holds them, for a
// batch of users on several threads.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_GATHER_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_GATHER_H_

#include <array>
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

// A key on its way through the gathering: its upper-cased bytes, its hash,
// the run of index entries its slot of the directory gives, and the lines
// found there.
struct KeyAhead {
  std::string upper;
  std::uint32_t hash = 0;
  std::size_t slot = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  std::vector<std::size_t> found;
};

// How many keys ahead of the one whose lines are copied each step of a
// lookup is taken, so that what the next step reads is in the cache by
// then: the key's slot of the directory, its entries of the index, then
// its lines themselves. Each step's loads miss the cache about once.
constexpr std::size_t kSlotAhead = 12;
constexpr std::size_t kEntriesAhead = 8;
constexpr std::size_t kLinesAhead = 4;
constexpr std::size_t kKeysAhead = 16;  // room for each key on its way

// The lines among the key's entries whose hash is the key's, marked as in
// the index, in file order; each is fetched, to be read soon.
template <class Offset>
void findLines(const ScoreIndex<Offset>& index, std::string_view data,
               KeyAhead& key);

// Appends the lines `found` whose key is `upperKey` to `out` as the line
// write gives them; returns how many.
template <class Offset>
std::size_t emitLines(std::string_view data, std::string_view upperKey,
                      const std::vector<std::size_t>& found, std::string& out,
                      GatherScratch& scratch);

// Defined in score_gather.cc for these two offsets only.
extern template void findLines(const ScoreIndex<std::uint32_t>&,
                               std::string_view, KeyAhead&);
extern template void findLines(const ScoreIndex<std::uint64_t>&,
                               std::string_view, KeyAhead&);
extern template std::size_t emitLines<std::uint32_t>(
    std::string_view, std::string_view, const std::vector<std::size_t>&,
    std::string&, GatherScratch&);
extern template std::size_t emitLines<std::uint64_t>(
    std::string_view, std::string_view, const std::vector<std::size_t>&,
    std::string&, GatherScratch&);

// Appends the score lines of score keys to `out`, one key after another
// (in the header: it takes the caller's `keyOf` and `afterEach` inline):
// `keyOf(i)` gives key i of `count`, and `afterEach()` runs after each
// key's lines. The lines lie all over the file and the index: the lookups
// of the keys ahead go on while those of this one are copied. Returns how
// many.
template <class Offset, class KeyOf, class AfterEach>
std::size_t gatherKeys(const ScoreIndex<Offset>& index, std::string_view data,
                       std::size_t count, KeyOf keyOf, std::string& out,
                       AfterEach afterEach) {
  static_assert(kSlotAhead < kKeysAhead && kEntriesAhead < kSlotAhead &&
                kLinesAhead < kEntriesAhead);
  GatherScratch scratch;
  std::array<KeyAhead, kKeysAhead> ahead;
  const bool empty = index.directory.empty();
  const int shift = 32 - index.bits;
  std::size_t lines = 0;
  for (std::size_t i = 0; i < count + kSlotAhead; ++i) {
    if (i < count) {
      KeyAhead& key = ahead[i % kKeysAhead];
      upperCaseInto(key.upper, keyOf(i));
      key.found.clear();
      if (!empty) {
        key.hash = keyHash(key.upper);
        key.slot = key.hash >> shift;
        __builtin_prefetch(&index.directory[key.slot]);
      }
    }
    std::size_t k = i - (kSlotAhead - kEntriesAhead);
    if (!empty && i >= kSlotAhead - kEntriesAhead && k < count) {
      KeyAhead& key = ahead[k % kKeysAhead];
      key.first = index.directory[key.slot];
      key.last = index.directory[key.slot + 1];
      __builtin_prefetch(index.lines.data() + key.first);
    }
    k = i - (kSlotAhead - kLinesAhead);
    if (!empty && i >= kSlotAhead - kLinesAhead && k < count) {
      findLines(index, data, ahead[k % kKeysAhead]);
    }
    if (i >= kSlotAhead) {
      KeyAhead& key = ahead[(i - kSlotAhead) % kKeysAhead];
      lines += emitLines<Offset>(data, key.upper, key.found, out, scratch);
      afterEach();
    }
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
  /// By worker, in the users' order; room they hold is used again.
  std::vector<std::string> out;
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
