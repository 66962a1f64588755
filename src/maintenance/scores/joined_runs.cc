/*
 * Notes the byte offset where each range begins while the joined records are written, then stores
 * those offsets as a second stream, so that range r can be read back as the bytes from start r to
 * start r + 1.
 */
#include "maintenance/scores/joined_runs.h"

#include "maintenance/scores/join_records.h"

using namespace join_records;

void appendJoined(SpillWriter& out, std::uint64_t user, std::string_view line) {
  char joined[kJoinedHeader];
  put(joined, user);
  put(joined + 8, static_cast<std::uint32_t>(line.size()));
  out.append({joined, kJoinedHeader});
  out.append(line);
}

std::uint64_t rangeStartIn(SpillStore& store, const JoinedRun& run,
                           std::size_t range) {
  char bytes[8];
  readStreamBytes(store, run.starts, std::uint64_t{range} * 8, bytes, 8);
  return load<std::uint64_t>(bytes);
}

std::size_t JoinedRunWriter::add(std::uint64_t user, std::string_view line) {
  // A loop, since ranges without lines need a start too: with 10 users in 5 ranges, a first line
  // of user 5 sets starts 0, 1 and 2 to 0 and returns 2.
  while (nextRange_ <= ranges_.count && user >= nextBegins_) {
    starts_[nextRange_++] = out_.size();
    nextBegins_ = nextRange_ < ranges_.count ? ranges_.firstUserOf(nextRange_)
                                             : ~std::uint64_t{0};
  }
  appendJoined(out_, user, line);
  return nextRange_ - 1;
}

JoinedRun JoinedRunWriter::finish() {
  // The entry past the last range holds the run's end; a run without lines gets 0 throughout.
  for (; nextRange_ <= ranges_.count; ++nextRange_) {
    starts_[nextRange_] = out_.size();
  }
  JoinedRun run;
  run.stream = out_.finish();
  SpillWriter starts(store_, lane_);
  starts.append({reinterpret_cast<const char*>(starts_.data()),
                 starts_.size() * sizeof(std::uint64_t)});
  run.starts = starts.finish();
  return run;
}
