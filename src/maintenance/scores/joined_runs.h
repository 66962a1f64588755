// The runs of the spilling score join: a partition's joined lines in user
// order, kept in the spill with where each range of users begins in them.
#ifndef VELMORA_MAINTENANCE_SCORES_JOINED_RUNS_H_
#define VELMORA_MAINTENANCE_SCORES_JOINED_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "services/files/spill_store.h"

/// A partition's joined records in user order, and where each range of
/// users begins in them, kept in the spill as well: for each range and one
/// more, where the lines of that range or after begin, as 8 bytes.
struct JoinedRun {
  SpillStream stream;
  SpillStream starts;
};

/// Users taken in `count` ranges of about the same number: user u in
/// range u * count / users.
struct UserRanges {
  std::uint64_t users = 0;
  std::size_t count = 1;
  std::uint64_t firstUserOf(std::size_t range) const {
    return (std::uint64_t{range} * users + count - 1) / count;
  }
};

/// Writes a run: joined records in user order, and where each range of
/// users begins in them, into `starts` (its room reused, a number for each
/// range and one more) and then the spill.
class JoinedRunWriter {
 public:
  JoinedRunWriter(SpillStore& store, std::size_t lane, const UserRanges& ranges,
                  std::vector<std::uint64_t>& starts)
      : store_(store),
        lane_(lane),
        ranges_(ranges),
        starts_(starts),
        out_(store, lane) {
    starts_.resize(ranges.count + 1);
  }

  /// Appends the line of `user`, who comes no earlier than the user
  /// before; returns the user's range.
  std::size_t add(std::uint64_t user, std::string_view line);

  std::uint64_t size() const { return out_.size(); }

  /// The run written, the starts of the ranges after its last user at its
  /// end.
  JoinedRun finish();

 private:
  SpillStore& store_;
  std::size_t lane_;
  UserRanges ranges_;
  std::vector<std::uint64_t>& starts_;
  SpillWriter out_;
  // The users come in order: the range moves on where the next one
  // begins, without a division for each line.
  std::size_t nextRange_ = 0;     ///< the first range whose start is unknown
  std::uint64_t nextBegins_ = 0;  ///< its first user
};

/// Appends a joined record: the user's number, the line's length, the line.
void appendJoined(SpillWriter& out, std::uint64_t user, std::string_view line);

/// Where the lines of range `range` or after begin in `run`.
std::uint64_t rangeStartIn(SpillStore& store, const JoinedRun& run,
                           std::size_t range);

#endif  // VELMORA_MAINTENANCE_SCORES_JOINED_RUNS_H_
