#include "maintenance/scores/score_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "maintenance/scores/score_line.h"
#include "maintenance/users/field_scan.h"
#include "services/files/channels.h"
#include "services/text/text.h"

namespace {

// Reads the score lines of a stretch as the carry-over's two-field reads
// would, until the stretch's end or the read that fails; each line goes to
// `take(entry)`. Plain lines are marked only where no start can reach the
// mark's bit.
template <class Offset, class Take>
void readStretchHere(std::string_view data, IndexStretch<Offset>& stretch,
                     Take take) {
  const bool markPlain = data.size() < LineEntry<Offset>::kPlain;
  stretch.failure = 0;
  std::size_t at = stretch.begin;
  stretch.stopped = at;
  if (at == stretch.end && at != 0) {
    return;
  }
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
    take(LineEntry<Offset>{
        keyHash(upper),
        static_cast<Offset>(at | (plain ? LineEntry<Offset>::kPlain : 0))});
    at = value.next;
    stretch.stopped = at;
  } while (at < stretch.end);
}

// Counts the lines of a stretch by run, and with `keep` keeps them, on a
// copy of the stretch on this thread's own stack, put back after: the
// stretches lie side by side, and filling them in place would share their
// cache lines between the threads.
template <class Offset>
void readStretch(std::string_view data, IndexStretch<Offset>& stretch,
                 bool keep) {
  IndexStretch<Offset> own = std::move(stretch);
  struct PutBack {
    IndexStretch<Offset>& own;
    IndexStretch<Offset>& stretch;
    ~PutBack() { stretch = std::move(own); }
  } putBack{own, stretch};
  own.counts.fill(0);
  own.lines.clear();
  if (keep) {
    // A score line takes at least two bytes.
    own.lines.reserve((own.end - own.begin) / 2 + 1);
  }
  readStretchHere<Offset>(data, own,
                          [&own, keep](const LineEntry<Offset>& line) {
                            ++own.counts[line.hash >> 24];
                            if (keep) {
                              own.lines.push_back(line);
                            }
                          });
}

// Puts the kept lines of a stretch into their places, `at` by run.
template <class Offset>
void placeKept(IndexStretch<Offset>& stretch, LineEntry<Offset>* lines,
               std::array<std::size_t, kIndexRuns> at) {
  for (const LineEntry<Offset>& line : stretch.lines) {
    lines[at[line.hash >> 24]++] = line;
  }
  stretch.lines = LargeVector<LineEntry<Offset>>();
}

// Reads a stretch again and puts its lines into their places, `at` by run;
// false when they are not the lines the first reading counted.
template <class Offset>
bool placeReadAgain(std::string_view data, const IndexStretch<Offset>& stretch,
                    LineEntry<Offset>* lines,
                    std::array<std::size_t, kIndexRuns> at) {
  std::array<std::size_t, kIndexRuns> end = at;
  for (std::size_t r = 0; r < kIndexRuns; ++r) {
    end[r] += stretch.counts[r];
  }
  IndexStretch<Offset> again;
  again.begin = stretch.begin;
  again.end = stretch.end;
  bool fits = true;
  readStretchHere<Offset>(data, again, [&](const LineEntry<Offset>& line) {
    std::size_t r = line.hash >> 24;
    if (at[r] == end[r]) {
      fits = false;  // more lines than counted: never past the run
      return;
    }
    lines[at[r]++] = line;
  });
  return fits && at == end && again.stopped == stretch.stopped &&
         again.failure == stretch.failure;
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
  const bool keep = !readTwice_;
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
            [&](std::size_t i) { readStretch(data, stretches_[i], keep); });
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
      readStretch(data, stretches_[i], keep);
      used = i + 1;
      break;
    }
  }
  stretches_.resize(used);
  return stretches_.back().failure;
}

template <class Offset>
bool ScoreIndexing<Offset>::sortLines() {
  constexpr std::size_t kRuns = kIndexRuns;
  // Where each stretch's lines of each run go: the runs in order, and in
  // each the stretches in file order.
  std::vector<std::array<std::size_t, kRuns>> places(stretches_.size());
  std::array<std::size_t, kRuns + 1> runStart;
  std::size_t next = 0;
  for (std::size_t r = 0; r < kRuns; ++r) {
    runStart[r] = next;
    for (std::size_t s = 0; s < stretches_.size(); ++s) {
      places[s][r] = next;
      next += stretches_[s].counts[r];
    }
  }
  runStart[kRuns] = next;
  const std::size_t count = next;
  LargeVector<LineEntry<Offset>>& lines = index_.lines;
  lines.resize(count);  // not cleared: every entry is put below
  std::atomic<bool> same{true};
  pool_.run(stretches_.size(), [&](std::size_t s) {
    if (!readTwice_) {
      placeKept(stretches_[s], lines.data(), places[s]);
    } else if (!placeReadAgain(data_, stretches_[s], lines.data(), places[s])) {
      same = false;
    }
  });
  if (!same) {
    // The bytes changed between the readings: an empty index finds
    // nothing, and the caller reports the file changed.
    lines.clear();
    index_.directory.clear();
    return false;
  }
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
  return true;
}

template class ScoreIndexing<std::uint32_t>;
template class ScoreIndexing<std::uint64_t>;
