#include "maintenance/scores/joined_run_merge.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "maintenance/scores/join_records.h"

using namespace join_records;

void JoinedRunMerger::note(std::uint64_t held) {
  std::lock_guard<std::mutex> lock(noteLock_);
  peak_ = std::max(peak_, held);
}

// Merges slices in user order, a slice's lines before those of the slices
// after it, into `emit(user, line)`.
template <class Emit>
void JoinedRunMerger::merge(const std::vector<Slice>& group, Emit emit) {
  // Each slice is at its next line: its header is read, its bytes are not,
  // so that a slice holds its block and nothing more.
  struct Head {
    std::unique_ptr<SpillReader> reader;
    std::uint64_t user = 0;
    std::uint32_t size = 0;
  };
  std::vector<Head> heads(group.size());
  std::vector<std::size_t> heap;
  auto advance = [&](std::size_t i) {
    Head& head = heads[i];
    if (head.reader->left() == 0) {
      return false;
    }
    char joined[kJoinedHeader];
    head.reader->read(joined, kJoinedHeader);
    head.user = load<std::uint64_t>(joined);
    head.size = load<std::uint32_t>(joined + 8);
    return true;
  };
  // A min-heap by user, then by slice.
  auto later = [&heads](std::size_t a, std::size_t b) {
    return heads[a].user != heads[b].user ? heads[a].user > heads[b].user
                                          : a > b;
  };
  for (std::size_t i = 0; i < group.size(); ++i) {
    heads[i].reader = std::make_unique<SpillReader>(store_, *group[i].stream,
                                                    group[i].from, group[i].to);
    if (advance(i)) {
      heap.push_back(i);
    }
  }
  std::make_heap(heap.begin(), heap.end(), later);
  std::string scratch;  // a line that spans two blocks of its slice
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    std::size_t i = heap.back();
    emit(heads[i].user, heads[i].reader->take(heads[i].size, scratch));
    if (advance(i)) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  note(group.size() * tuning_.blockSize + scratch.capacity() + sinkHeld_);
}

// Each merge reads and writes the joined lines once. A merged run keeps the
// order of the runs it was made of for lines of one user, and where each
// range begins.
int JoinedRunMerger::mergeNeighbours(std::vector<JoinedRun>& runs,
                                     std::size_t most) {
  std::size_t rangeCount = ranges_.count;
  std::size_t workers = tasks_ ? std::max<std::size_t>(tuning_.workers, 1) : 1;
  // Each merge holds a block for each run it reads, one for each stream
  // it writes, and the starts of its ranges.
  std::size_t share = tuning_.memory / workers;
  std::size_t startsBytes = 8 * (rangeCount + 1);
  std::size_t blocks =
      share > startsBytes ? (share - startsBytes) / tuning_.blockSize : 0;
  std::size_t ways = blocks > 5 ? blocks - 3 : 2;
  int passes = 0;
  while (runs.size() > std::max<std::size_t>(most, 1)) {
    ++passes;
    // As many groups as may be left, fewer where they would read more
    // runs than the memory holds blocks for.
    std::size_t groups = std::max((runs.size() + ways - 1) / ways,
                                  std::min(most, (runs.size() + 1) / 2));
    std::size_t each = (runs.size() + groups - 1) / groups;
    std::vector<JoinedRun> merged(groups);
    auto mergeGroup = [&](std::size_t g) {
      std::vector<Slice> slices;
      for (std::size_t r = g * each; r < std::min(runs.size(), (g + 1) * each);
           ++r) {
        slices.push_back({&runs[r].stream, 0, runs[r].stream.size});
      }
      std::vector<std::uint64_t> starts;
      JoinedRunWriter out(store_, g, ranges_, starts);
      merge(slices, [&out](std::uint64_t user, std::string_view line) {
        out.add(user, line);
      });
      merged[g] = out.finish();
    };
    if (tasks_ && groups > 1) {
      tasks_(groups, mergeGroup);
    } else {
      for (std::size_t g = 0; g < groups; ++g) {
        mergeGroup(g);
      }
    }
    note(std::min(groups, workers) *
         ((each + 2) * tuning_.blockSize + 8 * (rangeCount + 1)));
    for (JoinedRun& run : runs) {
      store_.release(run.stream);
      store_.release(run.starts);
    }
    runs = std::move(merged);
  }
  return passes;
}

int JoinedRunMerger::mergeRanges(std::vector<JoinedRun>& runs,
                                 std::size_t first, std::size_t last,
                                 const ScoreLineSink& sink) {
  std::vector<Slice> slices;
  for (JoinedRun& run : runs) {
    std::uint64_t from = rangeStartIn(store_, run, first);
    std::uint64_t to = rangeStartIn(store_, run, last);
    if (to > from) {
      slices.push_back({&run.stream, from, to});
    }
  }
  std::size_t ways =
      std::max<std::size_t>(2, tuning_.memory / (2 * tuning_.blockSize));
  int passes = 1;
  std::vector<SpillStream> merged;  // by the pass before, read by this one
  while (slices.size() > ways) {
    ++passes;
    std::vector<SpillStream> next;
    for (std::size_t at = 0; at < slices.size(); at += ways) {
      std::vector<Slice> group(
          slices.begin() + static_cast<std::ptrdiff_t>(at),
          slices.begin() +
              static_cast<std::ptrdiff_t>(std::min(slices.size(), at + ways)));
      SpillWriter out(store_);
      merge(group, [&out](std::uint64_t user, std::string_view line) {
        appendJoined(out, user, line);
      });
      next.push_back(out.finish());
    }
    for (SpillStream& done : merged) {
      store_.release(done);
    }
    merged = std::move(next);
    slices.clear();
    for (SpillStream& stream : merged) {
      slices.push_back({&stream, 0, stream.size});
    }
  }
  merge(slices, sink);
  for (SpillStream& done : merged) {
    store_.release(done);
  }
  return passes;
}
