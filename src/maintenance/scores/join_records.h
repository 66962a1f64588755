// The records of the spilling score join and their places in memory: the
// layout shared by memory and spill streams, the key hash and partition
// number, the arena that holds records in chunks that never move, and the
// index that finds a key's lines in one range.
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_RECORDS_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_RECORDS_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/text/text.h"

namespace join_records {

// Records, in memory and in spill streams alike, are a header of native
// integers and then bytes:
//   a line:   hash of the upper-cased key (8), key length (2, its top bit
//             set where the key is not kept: the line begins with it, in
//             some case, and a comma), line length (4), the upper-cased key
//             unless not kept, the line as written; spilled without its
//             hash, which is worked out again from the key when read, and
//             with the two lengths in as few bytes as they need (most
//             lines are shorter than their header was: the spill's bytes
//             are what the disk is kept waiting for);
//   a user:   hash (8), the user's number (8), key length (4), the key;
//   a joined line: the user's number (8), line length (4), the line.
constexpr std::size_t kLineHash = 8;
constexpr std::size_t kSpilledLineHeader = 6;
constexpr std::size_t kLineHeader = kLineHash + kSpilledLineHeader;
/// In a line's key length: the key is the line's first bytes.
constexpr std::uint16_t kKeyInLine = 0x8000;
constexpr std::size_t kUserHeader = 20;
constexpr std::size_t kJoinedHeader = 12;

template <class T>
inline T load(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
inline void put(char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

/// The most bytes of a line's lengths as spilled.
constexpr std::size_t kMostSpilledLengths = 3 + 5;

// A number in 7 bits a byte, lowest first, the top bit set on all but the
// last byte; returns the bytes written.
inline std::size_t putShortNumber(char* at, std::uint32_t value) {
  std::size_t n = 0;
  while (value >= 0x80) {
    at[n++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  at[n++] = static_cast<char>(value);
  return n;
}

/// The number putShortNumber wrote, from `nextByte()` a byte at a time.
template <class NextByte>
inline std::uint32_t takeShortNumber(NextByte nextByte) {
  std::uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<std::uint8_t>(nextByte());
    value |= std::uint32_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) {
      return value;
    }
  }
}

/// A line's header past its hash (key length, line length), as spilled;
/// returns the bytes written, at most kMostSpilledLengths.
inline std::size_t putSpilledLengths(char* at, const char* header) {
  std::size_t n = putShortNumber(at, load<std::uint16_t>(header));
  return n + putShortNumber(at + n, load<std::uint32_t>(header + 2));
}

/// The header past its hash from the lengths as spilled, from `nextByte()`.
template <class NextByte>
inline void takeSpilledLengths(char* header, NextByte nextByte) {
  put(header, static_cast<std::uint16_t>(takeShortNumber(nextByte)));
  put(header + 2, takeShortNumber(nextByte));
}

inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

// The hash of `key`, each eight bytes of it (the tail filled with zero
// bytes) first passed through `word`.
template <class Word>
inline std::uint64_t hashWords(std::string_view key, Word word) {
  std::uint64_t h = 0x6A09E667F3BCC908ull + key.size();
  std::size_t at = 0;
  for (; at + 8 <= key.size(); at += 8) {
    h = std::rotl((h ^ word(load<std::uint64_t>(key.data() + at))) *
                      0xFF51AFD7ED558CCDull,
                  29);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, key.data() + at, key.size() - at);
  return mix(h ^ word(tail));
}

inline std::uint64_t hashKey(std::string_view key) {
  return hashWords(key, [](std::uint64_t w) { return w; });
}

// Each level of partitioning draws on other bits of the hash.
inline std::size_t partitionOf(std::uint64_t hash, int level,
                               std::size_t fanOut) {
  int bits = std::countr_zero(fanOut);
  return static_cast<std::size_t>(
      mix(hash + static_cast<std::uint64_t>(level) * 0x9E3779B97F4A7C15ull) >>
      (64 - bits));
}

/// Whether `text` upper-cased is `upperKey`, of the same size; eight bytes
/// at a time, as every key of the join is compared.
inline bool upperCaseIs(const char* text, std::string_view upperKey) {
  std::size_t n = upperKey.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (upperAsciiWord(load<std::uint64_t>(text + i)) !=
        load<std::uint64_t>(upperKey.data() + i)) {
      return false;
    }
  }
  for (; i < n; ++i) {
    if (upperAscii(text[i]) != upperKey[i]) {
      return false;
    }
  }
  return true;
}

/// hashKey of `text` upper-cased, without making the upper-cased copy.
inline std::uint64_t hashOfUpperCase(std::string_view text) {
  // Upper-casing leaves the zero bytes past the tail as they are.
  return hashWords(text, [](std::uint64_t w) { return upperAsciiWord(w); });
}

/// Whether `line` begins with `upperKey` in some case, then a comma.
inline bool keyInLine(std::string_view upperKey, std::string_view line) {
  return line.size() > upperKey.size() && line[upperKey.size()] == ',' &&
         upperCaseIs(line.data(), upperKey);
}

/// Fills the header of a line record; returns how many bytes of the key
/// follow it (none where the line begins with it). REQUIRES: a key shorter
/// than 32 KiB, as every field is.
inline std::size_t putLineHeader(char* header, std::uint64_t hash,
                                 std::string_view upperKey,
                                 std::string_view line) {
  bool inLine = keyInLine(upperKey, line);
  put(header, hash);
  put(header + 8,
      static_cast<std::uint16_t>(upperKey.size() | (inLine ? kKeyInLine : 0)));
  put(header + 10, static_cast<std::uint32_t>(line.size()));
  return inLine ? 0 : upperKey.size();
}

// Of a line record past its hash (in memory, or as read back from the
// spill).
inline std::size_t spilledKeptKeyLength(const char* spilled) {
  auto length = load<std::uint16_t>(spilled);
  return (length & kKeyInLine) != 0 ? 0 : length;
}

inline std::size_t spilledLineSize(const char* spilled) {
  return kSpilledLineHeader + spilledKeptKeyLength(spilled) +
         load<std::uint32_t>(spilled + 2);
}

/// The upper-cased key of a line record past its hash: kept, or made in
/// `scratch`.
inline std::string_view spilledLineKey(const char* spilled,
                                       std::string& scratch) {
  auto length = load<std::uint16_t>(spilled);
  std::size_t size = length & ~kKeyInLine;
  if ((length & kKeyInLine) == 0) {
    return {spilled + kSpilledLineHeader, size};
  }
  upperCaseInto(scratch, {spilled + kSpilledLineHeader, size});
  return scratch;
}

/// The hash of a line record's key, from the record past its hash: the key
/// kept is upper-cased already, the line's first bytes are not.
inline std::uint64_t spilledLineHash(const char* spilled) {
  auto length = load<std::uint16_t>(spilled);
  std::string_view key(spilled + kSpilledLineHeader, length & ~kKeyInLine);
  return (length & kKeyInLine) == 0 ? hashKey(key) : hashOfUpperCase(key);
}

inline std::size_t keptKeyLength(const char* record) {
  return spilledKeptKeyLength(record + kLineHash);
}

inline std::size_t lineRecordSize(const char* record) {
  return kLineHash + spilledLineSize(record + kLineHash);
}

inline std::string_view lineBytes(const char* record) {
  return {record + kLineHeader + keptKeyLength(record),
          load<std::uint32_t>(record + 10)};
}

inline std::size_t userRecordSize(const char* record) {
  return kUserHeader + load<std::uint32_t>(record + 16);
}

/// Whether the record's upper-cased key is `upperKey`.
inline bool lineKeyIs(const char* record, std::string_view upperKey) {
  auto length = load<std::uint16_t>(record + 8);
  if ((length & ~kKeyInLine) != upperKey.size()) {
    return false;
  }
  const char* at = record + kLineHeader;
  if ((length & kKeyInLine) == 0) {
    return std::string_view(at, upperKey.size()) == upperKey;
  }
  return upperCaseIs(at, upperKey);
}

/// The record's upper-cased key: kept, or made in `scratch`.
inline std::string_view lineKey(const char* record, std::string& scratch) {
  return spilledLineKey(record + kLineHash, scratch);
}

// Records in memory, in chunks that never move. Emptied for reuse, it
// keeps its chunks: fresh memory for every piece of a join would cost a
// page fault for every page of it.
class Arena {
 public:
  explicit Arena(std::size_t chunk) : chunk_(chunk) {}

  /// What `held()` is once `size` more bytes are taken.
  std::size_t heldAfter(std::size_t size) const {
    return withRoom(size) < chunks_.size() ? held_
                                           : held_ + std::max(chunk_, size);
  }

  char* take(std::size_t size) {
    current_ = withRoom(size);
    if (current_ == chunks_.size()) {
      std::size_t chunk = std::max(chunk_, size);
      chunks_.push_back({std::make_unique<char[]>(chunk), chunk, 0});
      held_ += chunk;
    }
    Chunk& chunk = chunks_[current_];
    char* at = chunk.data.get() + chunk.used;
    chunk.used += size;
    return at;
  }

  template <class SizeOf, class Each>
  void forEach(SizeOf sizeOf, Each each) const {
    for (const Chunk& chunk : chunks_) {
      const char* at = chunk.data.get();
      const char* end = at + chunk.used;
      while (at < end) {
        each(at);
        at += sizeOf(at);
      }
    }
  }

  /// `forEach`, each chunk freed once its records are done.
  template <class SizeOf, class Each>
  void drain(SizeOf sizeOf, Each each) {
    for (Chunk& chunk : chunks_) {
      const char* at = chunk.data.get();
      const char* end = at + chunk.used;
      while (at < end) {
        each(at);
        at += sizeOf(at);
      }
      chunk.data.reset();
      held_ -= chunk.size;
    }
    clear();
  }

  std::size_t held() const { return held_; }
  /// No records, the chunks kept.
  void reuse() {
    for (Chunk& chunk : chunks_) {
      chunk.used = 0;
    }
    current_ = 0;
  }
  void clear() {
    chunks_.clear();
    held_ = 0;
    current_ = 0;
  }

 private:
  // The first chunk from the current one on with room for `size` bytes;
  // the number of chunks when none has.
  std::size_t withRoom(std::size_t size) const {
    std::size_t i = current_;
    while (i < chunks_.size() && chunks_[i].size - chunks_[i].used < size) {
      ++i;
    }
    return i;
  }

  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size;
    std::size_t used;
  };
  std::size_t chunk_;
  std::vector<Chunk> chunks_;
  std::size_t current_ = 0;  ///< records go here or after
  std::size_t held_ = 0;
};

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

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_RECORDS_H_
