// What the spilling score join calls: the runner of its partitions and the
// sinks its joined lines go to. Apart from the join itself, so that the
// hand-over by ranges (joined_ranges.h) needs them and not the join.
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_CALLBACKS_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_CALLBACKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

/// Runs `task(0)` to `task(count - 1)`, at most as many at once as the
/// tuning has workers, and returns once all have ended; when a task raised
/// a failure, raises the first of them then. Empty: one after another on
/// the caller's thread.
using ScoreJoinTasks = std::function<void(
    std::size_t count, const std::function<void(std::size_t)>& task)>;

/// Takes each joined line: the user's number (from 0, in the order the
/// users were added) and the line's bytes as they are written.
using ScoreLineSink =
    std::function<void(std::uint64_t user, std::string_view line)>;

/// Takes joined lines many at a time: the bytes of `lines` whole lines, in
/// order, as they are written.
using ScoreBytesSink =
    std::function<void(std::string_view bytes, std::uint64_t lines)>;

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_CALLBACKS_H_
