// The fast loop's index of the live score file held in memory: its lines
// read in stretches side by side, as the carry-over's two-field reads would
// read them, and sorted by the hash of their upper-cased key, stable, so
// that each key's lines stay in file order.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_INDEX_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_INDEX_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "maintenance/users/field_scan.h"
#include "platform/large_memory.h"
#include "platform/tasks.h"
#include "services/files/channels.h"
#include "services/runtime/failure.h"
#include "services/text/byte_hash.h"
#include "services/text/text.h"

// The hash a score line's upper-cased key is indexed by.
inline std::uint32_t keyHash(std::string_view upperKey) {
  return static_cast<std::uint32_t>(hashBytes(upperKey) >> 32);
}

// A score line in the index: the hash of its upper-cased key, and where
// the line starts.
template <class Offset>
struct LineEntry {
  /// In `start`: the line is plain, its key and value each exactly their
  /// bytes, the key ended by a comma and the value by CR LF, so that its
  /// bytes are what is written.
  static constexpr Offset kPlain = Offset{1} << (sizeof(Offset) * 8 - 1);

  std::uint32_t hash;
  Offset start;
};

// The score lines ordered by the hash of their key, the lines of each hash
// in file order, and where the hashes of each run of top bits begin.
template <class Offset>
struct ScoreIndex {
  LargeVector<LineEntry<Offset>> lines;
  /// By the top `bits` of a hash: the first line whose hash has them or
  /// more; one more entry holds the number of lines.
  LargeVector<Offset> directory;
  int bits = 8;
};

// The live score file read once: its bytes, and its lines indexed by key.
struct ScoreSource {
  LargeBuffer bytes;
  ScoreIndex<std::uint32_t> narrow;
  ScoreIndex<std::uint64_t> wide;  ///< for files beyond 4 GiB
  bool isWide = false;
  /// What ends every reading of the file after its last whole line; 0 when
  /// the file reads to its end.
  FailureCode failure = 0;
};

// One stretch of the score file, read by one thread from where a line is
// taken to begin. The order of reading decides afterwards whether a line
// really begins there.
template <class Offset>
struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;      ///< where the next stretch begins
  std::size_t stopped = 0;  ///< where the reading of its last line ended
  FailureCode failure = 0;  ///< the read that failed, 0 if none
  // Room reserved and never touched costs nothing.
  LargeVector<LineEntry<Offset>> lines;
};

// Reads the score lines of a stretch as the carry-over's two-field reads
// would, until the stretch's end or the read that fails.
/// Plain lines are marked only where no start can reach the mark's bit.
template <class Offset>
void readStretchHere(std::string_view data, Stretch<Offset>& stretch) {
  const bool markPlain = data.size() < LineEntry<Offset>::kPlain;
  stretch.lines.clear();
  stretch.failure = 0;
  std::size_t at = stretch.begin;
  stretch.stopped = at;
  if (at == stretch.end && at != 0) {
    return;
  }
  // A score line takes at least two bytes; room never touched costs no
  // memory.
  stretch.lines.reserve((stretch.end - stretch.begin) / 2 + 1);
  std::string keyScratch;
  std::string valueScratch;
  std::string upper;
  ScannedField key;
  ScannedField value;
  bool touched = false;
  do {
    if (!scanField(data, at, &key, &keyScratch, &touched)) {
      stretch.failure = 62;
      return;
    }
    if (key.collected > kMaxFieldLength) {
      stretch.failure = 5;
      return;
    }
    if (!scanField(data, key.next, &value, &valueScratch, &touched)) {
      stretch.failure = 62;
      return;
    }
    if (value.collected > kMaxFieldLength) {
      stretch.failure = 5;
      return;
    }
    upperCaseInto(upper, key.value);
    bool plain = markPlain && key.verbatim && key.ended == ',' &&
                 value.verbatim && value.ended == '\r';
    stretch.lines.push_back(
        {keyHash(upper),
         static_cast<Offset>(at | (plain ? LineEntry<Offset>::kPlain : 0))});
    at = value.next;
    stretch.stopped = at;
  } while (at < stretch.end);
}

// The same on a copy of the stretch on this thread's own stack, put back
// after: the stretches lie side by side, and filling them in place would
// share their cache lines between the threads.
template <class Offset>
void readStretch(std::string_view data, Stretch<Offset>& stretch) {
  Stretch<Offset> own = std::move(stretch);
  struct PutBack {
    Stretch<Offset>& own;
    Stretch<Offset>& stretch;
    ~PutBack() { stretch = std::move(own); }
  } putBack{own, stretch};
  readStretchHere(data, own);
}

// Sorts a run of lines by the low 24 bits of their hash, stable, in two
// counting passes through `spare`.
template <class Offset>
void sortByLowBits(LineEntry<Offset>* lines, std::size_t n,
                   std::vector<LineEntry<Offset>>& spare) {
  if (n < 64) {
    std::stable_sort(lines, lines + n, [](const auto& a, const auto& b) {
      return (a.hash & 0xFFFFFF) < (b.hash & 0xFFFFFF);
    });
    return;
  }
  spare.resize(n);
  constexpr std::size_t kDigits = 4096;
  std::array<std::size_t, kDigits> count;
  LineEntry<Offset>* from = lines;
  LineEntry<Offset>* to = spare.data();
  for (int shift : {0, 12}) {
    count.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
      ++count[(from[i].hash >> shift) & (kDigits - 1)];
    }
    std::size_t next = 0;
    for (std::size_t& c : count) {
      std::size_t here = c;
      c = next;
      next += here;
    }
    for (std::size_t i = 0; i < n; ++i) {
      to[count[(from[i].hash >> shift) & (kDigits - 1)]++] = from[i];
    }
    std::swap(from, to);
  }
  // Two passes: the lines are back where they started.
}

// Reads the score file in stretches, one thread each, and sorts its lines
// by the hash of their key, stable, so that each key's lines stay in file
// order. The reading says whether and where the file fails; the sort may
// follow on a thread of its own while the users go on.
template <class Offset>
class ScoreIndexing {
 public:
  ScoreIndexing(std::string_view data, TaskPool& pool, std::size_t threads,
                ScoreIndex<Offset>& index)
      : data_(data), pool_(pool), threads_(threads), index_(index) {}

  /// The lines of the file; returns what fails its reading, 0 if nothing.
  FailureCode readLines() {
    std::string_view data = data_;
    stretches_.resize(threads_);
    for (std::size_t i = 0; i < threads_; ++i) {
      std::size_t begin = 0;
      if (i > 0) {
        // Taken to begin after a line feed; the reading in order checks it.
        std::size_t lf = data.find('\n', data.size() / threads_ * i);
        begin = lf == std::string_view::npos ? data.size() : lf + 1;
        begin = std::max(begin, stretches_[i - 1].begin);
      }
      stretches_[i].begin = begin;
    }
    for (std::size_t i = 0; i < threads_; ++i) {
      stretches_[i].end =
          i + 1 < threads_ ? stretches_[i + 1].begin : data.size();
    }
    pool_.run(threads_,
              [&](std::size_t i) { readStretch(data, stretches_[i]); });
    // In file order: a stretch counts only from where the one before it
    // really ended; one that began elsewhere is read again, to the end.
    std::size_t used = threads_;
    for (std::size_t i = 1; i < threads_; ++i) {
      const Stretch<Offset>& before = stretches_[i - 1];
      if (before.failure != 0) {
        used = i;
        break;
      }
      if (before.stopped != stretches_[i].begin) {
        stretches_[i].begin = before.stopped;
        stretches_[i].end = data.size();
        readStretch(data, stretches_[i]);
        used = i + 1;
        break;
      }
    }
    stretches_.resize(used);
    return stretches_.back().failure;
  }

  /// REQUIRES: readLines() done. First by the top 8 bits of the hash, each
  /// stretch into its places; then each of those 256 runs by the rest.
  void sortLines() {
    constexpr std::size_t kRuns = 256;
    std::size_t count = 0;
    for (const Stretch<Offset>& stretch : stretches_) {
      count += stretch.lines.size();
    }
    std::vector<std::array<std::size_t, kRuns>> places(stretches_.size());
    pool_.run(stretches_.size(), [&](std::size_t s) {
      places[s].fill(0);
      for (const LineEntry<Offset>& line : stretches_[s].lines) {
        ++places[s][line.hash >> 24];
      }
    });
    std::array<std::size_t, kRuns + 1> runStart;
    std::size_t next = 0;
    for (std::size_t r = 0; r < kRuns; ++r) {
      runStart[r] = next;
      for (std::array<std::size_t, kRuns>& p : places) {
        std::size_t here = p[r];
        p[r] = next;
        next += here;
      }
    }
    runStart[kRuns] = next;
    LargeVector<LineEntry<Offset>>& lines = index_.lines;
    lines.resize(count);
    pool_.run(stretches_.size(), [&](std::size_t s) {
      std::array<std::size_t, kRuns>& at = places[s];
      for (const LineEntry<Offset>& line : stretches_[s].lines) {
        lines[at[line.hash >> 24]++] = line;
      }
      stretches_[s].lines = LargeVector<LineEntry<Offset>>();
    });
    // About eight lines a directory entry: a lookup reads a cache line or
    // two of the index.
    int bits = 8;
    while (bits < 24 && (std::size_t{1} << (bits + 3)) < count) {
      ++bits;
    }
    index_.bits = bits;
    LargeVector<Offset>& directory = index_.directory;
    directory.assign((std::size_t{1} << bits) + 1, static_cast<Offset>(count));
    const int shift = 32 - bits;
    const std::size_t perRun = std::size_t{1} << (bits - 8);
    // In rounds of runs, so that one thread's spare room serves many.
    constexpr std::size_t kRunsATask = 8;
    pool_.run(kRuns / kRunsATask, [&](std::size_t task) {
      std::vector<LineEntry<Offset>> spare;
      for (std::size_t r = task * kRunsATask; r < (task + 1) * kRunsATask;
           ++r) {
        std::size_t first = runStart[r];
        std::size_t last = runStart[r + 1];
        sortByLowBits(lines.data() + first, last - first, spare);
        std::size_t i = first;
        for (std::size_t slot = r * perRun; slot < (r + 1) * perRun; ++slot) {
          while (i < last && (lines[i].hash >> shift) < slot) {
            ++i;
          }
          directory[slot] = static_cast<Offset>(i);
        }
      }
    });
  }

 private:
  std::string_view data_;
  TaskPool& pool_;
  std::size_t threads_;
  ScoreIndex<Offset>& index_;
  std::vector<Stretch<Offset>> stretches_;
};

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_INDEX_H_
