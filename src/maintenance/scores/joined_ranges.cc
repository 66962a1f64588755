#include "maintenance/scores/joined_ranges.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "maintenance/scores/join_records.h"
#include "maintenance/scores/joined_run_merge.h"

namespace {

using namespace join_records;

class RangeHandOver {
 public:
  RangeHandOver(SpillStore& spill, std::vector<JoinedRun>& joined,
                const UserRanges& users,
                const std::vector<std::uint64_t>& bytesByRange,
                const ScoreJoinTuning& joinTuning, const ScoreJoinTasks& jobs)
      : store(spill),
        runs(joined),
        ranges(users),
        rangeBytes(bytesByRange),
        tuning(joinTuning),
        tasks(jobs),
        rangeCount(users.count),
        merger(spill, users, joinTuning, jobs,
               2 * handOverRoomFor(joinTuning.memory)) {}

  void run(const ScoreLineSink& sink, GatheredLines* bulk) {
    Plan p = plan(bulk != nullptr);
    std::size_t most = tuning.mostRuns;
    if (most == 0) {
      // Each group of ranges reads a piece of every run, one read each, and
      // each slot gathers its groups one after another: where a slot would
      // make too many reads, neighbours are merged into fewer runs.
      std::uint64_t reads = std::uint64_t{p.groups.size()} * runs.size();
      most = reads > kMostReadsPerSlot * p.slots
                 ? static_cast<std::size_t>(std::max<std::uint64_t>(
                       1, kMostReadsPerSlot / 4 * p.slots /
                              std::max<std::size_t>(p.groups.size(), 1)))
                 : runs.size();
    }
    report.neighbourPasses = merger.mergeNeighbours(runs, most);
    emitInRanges(sink, bulk, p);
    report.memoryPeak = merger.memoryPeak();
  }
  RangesHandedOver report;

 private:
  void note(std::uint64_t held) { merger.note(held); }

  /// Reads of runs a slot makes in all, at most: beyond, the runs are
  /// merged until it makes a quarter as many. A read costs a system call,
  /// a few microseconds, however few bytes it gets.
  static constexpr std::uint64_t kMostReadsPerSlot = std::uint64_t{1} << 20;

  std::uint64_t firstUserOf(std::size_t range) const {
    return ranges.firstUserOf(range);
  }
  std::uint64_t startOf(const JoinedRun& run, std::size_t range) const {
    return rangeStartIn(store, run, range);
  }

  // The joined lines of some ranges gathered in memory: the runs' bytes of
  // those ranges, and the places of their lines in user order.
  struct Slot {
    std::size_t held() const {
      return room + outRoom + order.capacity() * sizeof(std::uint32_t) +
             counts.capacity() * sizeof(std::uint32_t);
    }
    std::unique_ptr<char[]> bytes;
    std::size_t room = 0;
    std::size_t size = 0;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> counts;  ///< by user, then places
    std::uint64_t lines = 0;
    /// The lines as written, when handed over in bulk.
    std::unique_ptr<char[]> out;
    std::size_t outRoom = 0;
    std::size_t outSize = 0;
  };

  // Neighbouring ranges taken together, in memory or merged from the runs.
  struct Group {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint64_t bytes = 0;
    bool merged = false;  ///< too large for a slot
  };

  // What a slot needs for `bytes` of joined lines of `users` users: the
  // bytes and a count per user, and the lines as written (`written`), or a
  // place for each line (of 13 bytes or more).
  static std::uint64_t slotNeed(std::uint64_t bytes, std::uint64_t users,
                                bool written) {
    return bytes + 4 * (users + 2) +
           (written ? bytes : 4 * (bytes / (kJoinedHeader + 1) + 1));
  }

  // Reads the group's bytes of every run into the slot, in the order of
  // the runs, and orders its lines by user, stable: the merge's order.
  void gather(const Group& group, Slot& slot, bool written,
              std::uint64_t room) {
    auto size = static_cast<std::size_t>(group.bytes);
    std::uint64_t first = firstUserOf(group.first);
    auto userSpan = static_cast<std::size_t>(firstUserOf(group.last) - first);
    // What an earlier group left may be shaped for other lines (many
    // users and few bytes, or the other way round): then it goes.
    std::uint64_t kept =
        std::max(slot.room, size) + std::max(slot.outRoom, written ? size : 0) +
        4 * std::max(slot.order.capacity(),
                     written ? 0 : size / (kJoinedHeader + 1) + 1) +
        4 * std::max(slot.counts.capacity(), userSpan + 1);
    if (kept > room) {
      slot = Slot{};
    }
    if (slot.room < size) {
      slot.bytes.reset();
      slot.bytes = std::make_unique_for_overwrite<char[]>(size);
      slot.room = size;
    }
    slot.size = size;
    char* at = slot.bytes.get();
    for (JoinedRun& run : runs) {
      std::uint64_t from = startOf(run, group.first);
      std::uint64_t length = startOf(run, group.last) - from;
      if (length > 0) {
        readStreamBytes(store, run.stream, from, at,
                        static_cast<std::size_t>(length));
        at += length;
      }
    }
    // By user, stable: what each user has comes first counted into the
    // place after its own, then summed into where each begins.
    slot.counts.assign(userSpan + 1, 0);
    const char* bytes = slot.bytes.get();
    auto each = [bytes, size](auto visit) {
      for (std::size_t p = 0; p < size;
           p += kJoinedHeader + load<std::uint32_t>(bytes + p + 8)) {
        visit(p, load<std::uint64_t>(bytes + p),
              load<std::uint32_t>(bytes + p + 8));
      }
    };
    slot.lines = 0;
    each([&](std::size_t, std::uint64_t user, std::uint32_t length) {
      slot.counts[user - first + 1] += written ? length : 1;
      ++slot.lines;
    });
    for (std::size_t u = 0; u < userSpan; ++u) {
      slot.counts[u + 1] += slot.counts[u];
    }
    if (written) {
      // The lines as written, each user's in the order read.
      slot.outSize = size - kJoinedHeader * slot.lines;
      if (slot.outRoom < slot.outSize) {
        slot.out.reset();
        slot.out = std::make_unique_for_overwrite<char[]>(slot.outSize);
        slot.outRoom = slot.outSize;
      }
      char* to = slot.out.get();
      each([&](std::size_t p, std::uint64_t user, std::uint32_t length) {
        std::uint32_t& place = slot.counts[user - first];
        std::memcpy(to + place, bytes + p + kJoinedHeader, length);
        place += length;
      });
      return;
    }
    slot.order.reserve(slot.lines);  // no more room than asked for
    slot.order.resize(slot.lines);
    each([&](std::size_t p, std::uint64_t user, std::uint32_t) {
      slot.order[slot.counts[user - first]++] = static_cast<std::uint32_t>(p);
    });
  }

  // Ranges grouped to fill a slot, and the slots: what the hand-over
  // gathers at once.
  struct Plan {
    std::size_t slots = 1;
    std::size_t sets = 1;
    std::uint64_t room = 1;
    std::vector<Group> groups;
  };

  Plan plan(bool written) const {
    const std::vector<std::uint64_t>& bytesOf = rangeBytes;
    Plan p;
    // Fewer slots, each larger, where a range would not fit one: a range
    // merged from the runs is read a block of every run at a time, on one
    // thread, while gathering it reads each run's bytes of it at once.
    std::uint64_t largest = 1;
    for (std::size_t r = 0; r < rangeCount; ++r) {
      largest = std::max(
          largest,
          slotNeed(bytesOf[r], firstUserOf(r + 1) - firstUserOf(r), written));
    }
    p.slots = tasks ? std::clamp<std::size_t>(tuning.memory / (2 * largest), 1,
                                              tuning.workers)
                    : 1;
    // With workers, one set of slots is handed over while the next is
    // gathered, each set in half the memory.
    p.sets = p.slots > 1 ? 2 : 1;
    p.room = std::min<std::uint64_t>(
        std::max<std::size_t>(tuning.memory / (p.slots * p.sets), 1),
        std::uint64_t{1} << 31);
    for (std::size_t r = 0; r < rangeCount;) {
      Group group{r, r + 1, bytesOf[r], false};
      if (slotNeed(group.bytes, firstUserOf(r + 1) - firstUserOf(r), written) >
          p.room) {
        group.merged = true;
      } else {
        while (group.last < rangeCount &&
               slotNeed(group.bytes + bytesOf[group.last],
                        firstUserOf(group.last + 1) - firstUserOf(r),
                        written) <= p.room) {
          group.bytes += bytesOf[group.last++];
        }
      }
      p.groups.push_back(group);
      r = group.last;
    }
    return p;
  }

  // The joined lines of every range in user order, into `sink`: ranges
  // grouped to fill a slot, a wave of groups gathered side by side, one
  // slot each, and handed over in order; a range too large for a slot is
  // merged from the runs instead.
  void emitInRanges(const ScoreLineSink& sink, GatheredLines* bulk,
                    const Plan& planned) {
    const std::vector<Group>& groups = planned.groups;
    std::size_t slots = planned.slots;
    std::size_t sets = planned.sets;
    std::uint64_t room = planned.room;
    std::vector<std::vector<Slot>> held(sets);
    for (std::vector<Slot>& set : held) {
      set.resize(slots);
    }
    auto countFrom = [&](std::size_t wave) {
      return wave < groups.size() ? std::min(slots, groups.size() - wave) : 0;
    };
    auto gatherOne = [&](std::size_t wave, std::vector<Slot>& set,
                         std::size_t i) {
      if (!groups[wave + i].merged) {
        gather(groups[wave + i], set[i], bulk != nullptr, room);
      }
    };
    auto handOver = [&](std::size_t wave, const std::vector<Slot>& set) {
      for (std::size_t i = 0; i < countFrom(wave); ++i) {
        const Group& group = groups[wave + i];
        if (group.merged) {
          report.mergePasses =
              std::max(report.mergePasses,
                       merger.mergeRanges(runs, group.first, group.last, sink));
          continue;
        }
        const Slot& slot = set[i];
        if (bulk != nullptr) {
          bulk->handOver();
          if (slot.lines > 0) {
            bulk->sink({slot.out.get(), slot.outSize}, slot.lines);
          }
          continue;
        }
        const char* bytes = slot.bytes.get();
        for (std::uint32_t p : slot.order) {
          sink(load<std::uint64_t>(bytes + p),
               {bytes + p + kJoinedHeader, load<std::uint32_t>(bytes + p + 8)});
        }
      }
    };
    auto noteHeld = [&] {
      std::uint64_t all = 0;
      for (const std::vector<Slot>& set : held) {
        for (const Slot& slot : set) {
          all += slot.held();
        }
      }
      note(all + rangeCount * 8);
    };
    if (sets == 1) {
      for (std::size_t wave = 0; wave < groups.size(); wave += slots) {
        for (std::size_t i = 0; i < countFrom(wave); ++i) {
          gatherOne(wave, held[0], i);
        }
        noteHeld();
        handOver(wave, held[0]);
      }
      return;
    }
    tasks(countFrom(0), [&](std::size_t i) { gatherOne(0, held[0], i); });
    for (std::size_t k = 0; k * slots < groups.size(); ++k) {
      std::size_t wave = k * slots;
      std::size_t next = wave + slots;
      noteHeld();
      // The sink is called from one task at a time, in order.
      tasks(countFrom(next) + 1, [&](std::size_t i) {
        if (i == 0) {
          handOver(wave, held[k % 2]);
        } else {
          gatherOne(next, held[(k + 1) % 2], i - 1);
        }
      });
    }
  }

  SpillStore& store;
  std::vector<JoinedRun>& runs;
  const UserRanges& ranges;
  const std::vector<std::uint64_t>& rangeBytes;
  const ScoreJoinTuning& tuning;
  const ScoreJoinTasks& tasks;
  std::size_t rangeCount;
  JoinedRunMerger merger;
};

}  // namespace

std::size_t userRangesFor(const ScoreJoinTuning& tuning, bool sideBySide,
                          std::uint64_t lineBytes) {
  std::size_t slots = sideBySide ? tuning.workers : 1;
  std::uint64_t room = std::max<std::size_t>(tuning.memory / slots / 8, 1);
  std::size_t most = std::max<std::size_t>(
      tuning.memory / (64 * 16 * (tuning.workers + 1)), 1);
  std::uint64_t wanted = std::min<std::uint64_t>(lineBytes / room + 1, most);
  return std::clamp<std::size_t>(
      std::bit_ceil(static_cast<std::size_t>(wanted)), 1, std::bit_floor(most));
}

std::size_t handOverRoomFor(std::size_t memory) {
  return std::clamp<std::size_t>(memory / 32, 64, std::size_t{64} << 10);
}

RangesHandedOver handOverInRanges(
    SpillStore& store, std::vector<JoinedRun>& runs, const UserRanges& ranges,
    const std::vector<std::uint64_t>& rangeBytes, const ScoreJoinTuning& tuning,
    const ScoreJoinTasks& tasks, const ScoreLineSink& sink,
    GatheredLines* bulk) {
  RangeHandOver handOver(store, runs, ranges, rangeBytes, tuning, tasks);
  handOver.run(sink, bulk);
  return handOver.report;
}
