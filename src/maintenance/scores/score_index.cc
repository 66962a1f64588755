#include "maintenance/scores/score_index.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "maintenance/scores/score_line.h"
#include "maintenance/users/field_scan.h"
#include "services/files/channels.h"
#include "services/text/text.h"

namespace {

// Reads the score lines of a stretch as the carry-over's two-field reads
// would, until the stretch's end or the read that fails.
/// Plain lines are marked only where no start can reach the mark's bit.
template <class Offset>
void readStretchHere(std::string_view data, IndexStretch<Offset>& stretch) {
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
  do {
    ScoreLineScan scan =
        scanScoreLine(data, at, true, key, value, keyScratch, valueScratch);
    if (scan.failure != 0) {
      stretch.failure = scan.failure;
      return;
    }
    upperCaseInto(upper, key.value);
    bool plain = markPlain && plainScoreLine(key, value);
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
void readStretch(std::string_view data, IndexStretch<Offset>& stretch) {
  IndexStretch<Offset> own = std::move(stretch);
  struct PutBack {
    IndexStretch<Offset>& own;
    IndexStretch<Offset>& stretch;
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

}  // namespace

template <class Offset>
FailureCode ScoreIndexing<Offset>::readLines() {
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
  pool_.run(threads_, [&](std::size_t i) { readStretch(data, stretches_[i]); });
  // In file order: a stretch counts only from where the one before it
  // really ended; one that began elsewhere is read again, to the end.
  std::size_t used = threads_;
  for (std::size_t i = 1; i < threads_; ++i) {
    const IndexStretch<Offset>& before = stretches_[i - 1];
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

template <class Offset>
void ScoreIndexing<Offset>::sortLines() {
  constexpr std::size_t kRuns = 256;
  std::size_t count = 0;
  for (const IndexStretch<Offset>& stretch : stretches_) {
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
    for (std::size_t r = task * kRunsATask; r < (task + 1) * kRunsATask; ++r) {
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

template class ScoreIndexing<std::uint32_t>;
template class ScoreIndexing<std::uint64_t>;
