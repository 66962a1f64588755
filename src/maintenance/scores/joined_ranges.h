// The joined lines of the spilling score join handed over in user order.
// Each partition's run is in user order and notes where each range of
// users begins in it: the ranges are gathered from every run into memory
// and ordered by user side by side, one wave handed over while the next is
// gathered, and a range too large for its share is merged from the runs.
#ifndef VELMORA_MAINTENANCE_SCORES_JOINED_RANGES_H_
#define VELMORA_MAINTENANCE_SCORES_JOINED_RANGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/scores/join_callbacks.h"
#include "maintenance/scores/joined_runs.h"
#include "maintenance/scores/score_join_tuning.h"
#include "services/files/spill_store.h"

/// Ranges for runs of about `lineBytes`: small enough for a few to fill a
/// slot, and as many as each worker's tables by range (its starts and bytes,
/// 16 bytes a range) can have in a 64th of its share. `sideBySide`: the
/// tuning's workers gather at once.
std::size_t userRangesFor(const ScoreJoinTuning& tuning, bool sideBySide,
                          std::uint64_t lineBytes);

/// Lines one at a time gathered for a sink of bytes, handed over once
/// `room` bytes are held.
struct GatheredLines {
  void add(std::string_view line) {
    bytes.append(line);
    ++lines;
    if (bytes.size() >= room) {
      handOver();
    }
  }
  void handOver() {
    if (lines > 0) {
      sink(bytes, lines);
    }
    bytes.clear();
    lines = 0;
  }
  const ScoreBytesSink& sink;
  std::size_t room;
  std::string bytes;
  std::uint64_t lines = 0;
};

/// The room of a `GatheredLines` for a join of `memory`: a 32nd of it, the
/// join counting twice that in what it holds.
std::size_t handOverRoomFor(std::size_t memory);

/// What a hand-over held at most, as it counts, and the most passes a
/// range merged from the runs took.
struct RangesHandedOver {
  std::uint64_t memoryPeak = 0;
  int mergePasses = 0;
  int neighbourPasses = 0;  ///< runs merged with their neighbours first
};

/// Hands the lines of `runs` over in user order, the lines of one user in
/// the order of the runs: to `sink` one at a time, or when `bulk` is given,
/// to it a range at a time. `rangeBytes`: the runs' bytes of each range.
/// The sink is called from one of `tasks` at a time, in order. Raises as
/// the spill does; the runs stay for the caller to give back.
RangesHandedOver handOverInRanges(
    SpillStore& store, std::vector<JoinedRun>& runs, const UserRanges& ranges,
    const std::vector<std::uint64_t>& rangeBytes, const ScoreJoinTuning& tuning,
    const ScoreJoinTasks& tasks, const ScoreLineSink& sink,
    GatheredLines* bulk);

#endif  // VELMORA_MAINTENANCE_SCORES_JOINED_RANGES_H_
