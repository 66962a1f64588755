// The spilling score join's state, shared by the two sources of its work:
// the adding of lines and users and their spill to partitions
// (score_join.cc), and the joining of the partitions into runs in user order
// (join_parts.cc).
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_STATE_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_STATE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "maintenance/scores/join_arena.h"
#include "maintenance/scores/join_callbacks.h"
#include "maintenance/scores/join_line_index.h"
#include "maintenance/scores/join_report.h"
#include "maintenance/scores/joined_ranges.h"
#include "maintenance/scores/score_join_tuning.h"
#include "platform/spill_files.h"
#include "services/files/spill_store.h"

namespace join_records {

// What a line costs in memory besides its record while it is joined: its
// place, and at most two slot ends.
constexpr std::size_t kIndexPerLine = 8 + 8;

// Partitioning a partition again helps only while it splits; a key with
// more lines than memory never does, and is taken in pieces instead.
constexpr int kMostLevels = 4;

// One partition in spill streams.
struct Part {
  SpillStream lines;
  SpillStream users;
  std::uint64_t lineCount = 0;
};

// The writers of one partitioning of lines and users.
struct Partitioning {
  Partitioning(SpillStore& store, std::size_t fanOut, std::size_t lane = 0)
      : lines(fanOut, SpillWriter(store, lane)),
        users(fanOut, SpillWriter(store, lane)),
        lineCounts(fanOut),
        linesBefore(fanOut) {}

  /// The lines of `other`, written side by side with these, follow those
  /// written here so far; what is written here after follows them.
  void appendLines(Partitioning& other);
  /// Gives back what was written, for lines that are not taken.
  void drop(SpillStore& store);
  std::vector<Part> finish();
  std::size_t held() const;

  std::vector<SpillWriter> lines;
  std::vector<SpillWriter> users;
  std::vector<std::uint64_t> lineCounts;
  std::vector<SpillStream> linesBefore;  ///< of each partition
};

// A stretch of the score file adding its lines side by side with the
// others, on cache lines of its own: the key it upper-cases for each line
// lies in the object (a short string), and the thread of a stretch next to
// it in the heap would wait on every one of those writes.
struct alignas(64) JoinStretch {
  JoinStretch(SpillStore& store, std::size_t fanOut, std::size_t lane)
      : lines(store, fanOut, lane) {}
  Partitioning lines;  ///< only its lines
  std::string upper;
};

inline std::size_t chunkFor(const ScoreJoinTuning& t) {
  return std::clamp<std::size_t>(t.memory / 32, 256, std::size_t{1} << 20);
}

// What one thread joining partitions holds: its share of the memory, its
// piece of lines with their index, and the runs of the partition it is on.
struct Worker {
  Worker(const ScoreJoinTuning& t, std::size_t ownLane)
      : tuning(t), piece(chunkFor(t)), lane(ownLane) {}
  void release() {
    piece.clear();
    index = LineIndex();
  }

  ScoreJoinTuning tuning;
  Arena piece;
  std::size_t lane;  ///< of the spill files it writes
  LineIndex index;
  std::vector<JoinedRun> runs;
  std::vector<std::uint64_t> starts;      ///< of the run being written
  std::vector<std::uint64_t> rangeBytes;  ///< of its runs, by range
  std::uint64_t held = 0;                 ///< as last counted
  int deepestLevel = 0;
  std::uint64_t pieces = 0;
};

}  // namespace join_records

struct ScoreJoinState {
  ScoreJoinState(SpillFiles& files, const ScoreJoinTuning& t,
                 ScoreJoinTasks jobs)
      : tuning(scoreJoinTuningWithin(t)),
        tasks(std::move(jobs)),
        store(files, tuning.blockSize,
              std::max(tuning.feeders, tuning.workers)),
        lines(join_records::chunkFor(t)),
        users(join_records::chunkFor(t)) {}

  void note(std::uint64_t held) {
    report.memoryPeak = std::max(report.memoryPeak, held);
  }
  /// What the workers hold together, each as it last said.
  void note(join_records::Worker& worker, std::uint64_t held);

  /// The buffers a join of one piece holds besides it: a reader of lines, a
  /// reader of users, a writer of the joined lines.
  std::size_t streamBuffers() const {
    return 3 * tuning.blockSize + rangeTables();
  }
  /// A worker's starts of the run it writes and its bytes by range: with
  /// one range, two numbers.
  std::size_t rangeTables() const {
    return rangeCount > 1 ? 16 * (rangeCount + 1) : 0;
  }

  /// Whether a record of `size` more bytes (and a line more when `line`)
  /// still lets the whole join be done in memory.
  bool roomFor(std::size_t size, bool line) const;
  void addLineRecord(std::uint64_t hash, std::string_view key,
                     std::string_view line);
  void addUserRecord(std::uint64_t hash, std::uint64_t user,
                     std::string_view key);
  /// From here on everything goes to the partitions, what is held first.
  void spill();

  /// The joined lines of a partition, as runs in user order.
  void joinPart(join_records::Part& part, int level, std::uint64_t parentBytes,
                join_records::Worker& w);
  std::vector<join_records::Part> partitionAgain(join_records::Part& part,
                                                 int level,
                                                 join_records::Worker& w);
  /// The lines of the partition in pieces that fit, each joined with all
  /// of its users into a run of its own.
  void joinInPieces(join_records::Part& part, join_records::Worker& w);
  /// To `lineSink` line by line, or to `bytesSink` in bulk.
  void finish(const ScoreLineSink* lineSink, const ScoreBytesSink* bytesSink);
  /// Each partition joined by one of the workers, their runs then taken in
  /// the order of the partitions.
  void joinParts(std::vector<join_records::Part>& parts, std::uint64_t total);

  ScoreJoinTuning tuning;
  ScoreJoinTasks tasks;
  SpillStore store;
  join_records::Arena lines;
  join_records::Arena users;
  std::uint64_t lineCount = 0;  ///< in `lines`
  std::uint64_t nextUser = 0;
  std::string upper;
  std::optional<join_records::Partitioning> partitioning;  ///< once spilled
  std::vector<std::unique_ptr<join_records::JoinStretch>>
      stretches;                          ///< while open
  std::uint64_t userCount = 0;            ///< once all are added
  std::size_t rangeCount = 1;             ///< of users in the runs
  std::vector<std::uint64_t> rangeBytes;  ///< of the runs, by range
  std::vector<JoinedRun> runs;
  ScoreJoinReport report;
  std::mutex workersLock;  ///< for the idle workers and what they hold
  std::vector<std::unique_ptr<join_records::Worker>> workers;
};

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_STATE_H_
