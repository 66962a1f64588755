// The spilling join's index of the lines in memory, one range of records
// for each slot of the hash, and its look-ups answered a few keys later
// with the memory of those ahead fetched meanwhile. Inline: a look-up runs
// for every user joined.
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_LINE_INDEX_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_LINE_INDEX_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/scores/join_arena.h"
#include "maintenance/scores/join_records.h"

namespace join_records {

// The line records of an arena grouped by slot of their hash, each slot's
// lines side by side and in the order they were added: a look-up reads
// one range, whose records it can fetch all at once, instead of walking a
// chain one miss after another.
class LineIndex {
 public:
  /// Indexes the `count` lines of `lines`, the room of an earlier index
  /// reused.
  void build(const Arena& lines, std::size_t count) {
    std::size_t slots = std::bit_ceil(std::max<std::size_t>(count, 1));
    mask_ = slots - 1;
    // Counted into the slot after each, summed into where each begins, and
    // moved on as each is placed: then each ends where the next began.
    ends_.assign(slots + 1, 0);
    where_.clear();
    lines.forEach(lineRecordSize, [this](const char* record) {
      ++ends_[(load<std::uint64_t>(record) & mask_) + 1];
    });
    for (std::size_t i = 0; i < slots; ++i) {
      ends_[i + 1] += ends_[i];
    }
    where_.resize(count);
    lines.forEach(lineRecordSize, [this](const char* record) {
      where_[ends_[load<std::uint64_t>(record) & mask_]++] = record;
    });
  }

  std::size_t held() const {
    return where_.capacity() * sizeof(const char*) +
           ends_.capacity() * sizeof(std::uint32_t);
  }

  /// `each(line)` for every line of the key, in order.
  template <class Each>
  void forEachLine(std::uint64_t hash, std::string_view key, Each each) const {
    Range range = rangeOf(hash);
    forEachLineIn(range, hash, key, each);
  }

  /// Where the lines of a hash's slot lie in `where_`.
  struct Range {
    std::uint32_t begin;
    std::uint32_t end;
  };

  // A look-up waits on three misses in a row: the slot, its range, the
  // records. Asked for keys in turn, these fetch what a later look-up needs
  // while the earlier ones go on (see LookUpsAhead).
  void fetchSlot(std::uint64_t hash) const {
    std::size_t slot = hash & mask_;
    __builtin_prefetch(&ends_[slot == 0 ? 0 : slot - 1]);
  }
  Range rangeOf(std::uint64_t hash) const {
    std::size_t slot = hash & mask_;
    return {slot == 0 ? 0 : ends_[slot - 1], ends_[slot]};
  }
  void fetchRange(Range range) const {
    for (std::uint32_t i = range.begin; i < range.end; i += 8) {
      __builtin_prefetch(&where_[i]);
    }
    if (range.begin < range.end) {
      __builtin_prefetch(&where_[range.end - 1]);
    }
  }
  void fetchRecords(Range range) const {
    for (std::uint32_t i = range.begin; i < range.end; ++i) {
      __builtin_prefetch(where_[i]);
    }
  }
  template <class Each>
  void forEachLineIn(Range range, std::uint64_t hash, std::string_view key,
                     Each each) const {
    for (std::uint32_t i = range.begin; i < range.end; ++i) {
      const char* record = where_[i];
      if (load<std::uint64_t>(record) == hash && lineKeyIs(record, key)) {
        each(lineBytes(record));
      }
    }
  }

 private:
  std::vector<const char*> where_;
  std::vector<std::uint32_t> ends_;  ///< of each slot's range in `where_`
  std::size_t mask_ = 0;
};

// Look-ups of keys in the order they come, each answered a few keys
// later, with the index's memory for those ahead fetched meanwhile: the
// same lines in the same order as forEachLine for each key in turn.
class LookUpsAhead {
 public:
  explicit LookUpsAhead(const LineIndex& index) : index_(index) {}

  /// Looks `key` up, answering the keys given before it as their turn
  /// comes: `each(user, line)`.
  template <class Each>
  void add(std::uint64_t hash, std::uint64_t user, std::string_view key,
           Each& each) {
    Pending& entering = pending_[added_ % kRing];
    entering.hash = hash;
    entering.user = user;
    entering.key.assign(key);
    index_.fetchSlot(hash);
    ++added_;
    step(each);
  }

  /// Answers every key still waiting.
  template <class Each>
  void finish(Each& each) {
    while (answered_ < added_) {
      step(each);
    }
  }

 private:
  /// Keys between the stages: far enough for a miss to be served, near
  /// enough for what is fetched to stay in the cache.
  static constexpr std::uint64_t kStage = 8;
  static constexpr std::uint64_t kRing = 32;  // more than 3 stages
  struct Pending {
    std::uint64_t hash = 0;
    std::uint64_t user = 0;
    std::string key;
    LineIndex::Range range{0, 0};
  };

  // Moves every key on by a stage: the newest kStage have their slot on
  // the way, the next their range, the next their records; the oldest is
  // answered.
  template <class Each>
  void step(Each& each) {
    std::uint64_t at = stepped_++;
    if (at >= kStage && at - kStage < added_) {
      Pending& p = pending_[(at - kStage) % kRing];
      p.range = index_.rangeOf(p.hash);
      index_.fetchRange(p.range);
    }
    if (at >= 2 * kStage && at - 2 * kStage < added_) {
      index_.fetchRecords(pending_[(at - 2 * kStage) % kRing].range);
    }
    if (at >= 3 * kStage && at - 3 * kStage < added_) {
      Pending& p = pending_[answered_ % kRing];
      index_.forEachLineIn(p.range, p.hash, p.key,
                           [&](std::string_view line) { each(p.user, line); });
      ++answered_;
    }
  }

  const LineIndex& index_;
  Pending pending_[kRing];
  std::uint64_t added_ = 0;
  std::uint64_t stepped_ = 0;
  std::uint64_t answered_ = 0;
};

}  // namespace join_records

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_LINE_INDEX_H_
