#include "maintenance/scores/score_spill.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/common/memory_budget.h"
#include "maintenance/scores/score_line.h"
#include "maintenance/users/field_scan.h"
#include "maintenance/users/user_record.h"
#include "maintenance/users/user_window.h"
#include "platform/large_memory.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/file_errors.h"
#include "services/files/run_spill.h"
#include "services/runtime/runtime.h"

namespace {

// The score file is read for the join in windows of this size, larger
// only while a line does not fit in one.
constexpr std::size_t kScoreWindow = std::size_t{1} << 20;

}  // namespace

bool scoresSpill(std::uint64_t budget, std::uint64_t scoreBytes,
                 bool addressSpace, std::uint64_t readTwiceFrom) {
  if (budget == 0) {
    return false;
  }
  const bool readTwice = scoreBytes >= readTwiceFrom;
  std::uint64_t entries = scoreBytes / 2 * 3;
  if (readTwice) {
    entries /= 2;
  }
  std::uint64_t need = scoreBytes + entries + kRecordLoopFixedMemory;
  if (addressSpace && !readTwice) {
    need += scoreBytes / 2 * 8;
  }
  return need > budget;
}

namespace {

// How the reading of score lines from some place ended.
struct LinesRead {
  std::uint64_t stopped = 0;  ///< where the reading of its last line ended
  FailureCode failure = 0;    ///< 62 or 5 at a line, else 0
  bool readFailed = false;
  bool atEnd = false;  ///< the data ended: the file's end or its end marker
};

// Reads score lines as the carry-over's two-field reads would, from
// `begin` (the file's start when `first`, where a line must be read) until
// a line would start at `end` or after, or the data ends: `read(into,
// room)` gives the next bytes. Each line goes to `add(key, line)` with its
// bytes as they are written.
template <class Read, class Add>
LinesRead readLines(Read read, std::uint64_t begin, std::uint64_t end,
                    bool first, std::size_t window, Add add) {
  LinesRead result;
  LargeBuffer data;
  std::uint64_t base = begin;  // where data[0] is in the file
  std::size_t at = 0;
  bool complete = false;
  // Drops the bytes before `at` and reads on, the window growing while a
  // line does not fit in it.
  auto more = [&] {
    std::size_t kept = data.size() - at;
    if (kept > 0 && at > 0) {
      std::memmove(data.data(), data.data() + at, kept);
    }
    base += at;
    data.resize(kept);
    at = 0;
    data.reserve(std::max(window, 2 * kept));
    std::size_t got = kept;
    while (got < data.capacity()) {
      BulkRead bulk = read(data.data() + got, data.capacity() - got);
      if (bulk.failed) {
        result.readFailed = true;
        complete = true;
        break;
      }
      if (bulk.bytes == 0) {
        complete = true;
        break;
      }
      got += bulk.bytes;
    }
    data.resize(got);
    if (cutAtMarker(data, kept)) {
      complete = true;
      result.readFailed = false;  // never reached
    }
  };
  more();
  ScannedField key;
  ScannedField value;
  std::string keyScratch;
  std::string valueScratch;
  std::string quoted;
  std::string line;
  result.stopped = begin;
  for (;;) {
    std::string_view view(data.data(), data.size());
    if (!first) {
      if (base + at >= end) {
        break;
      }
      if (at >= view.size() && !complete) {
        more();
        continue;
      }
      if (at >= view.size()) {
        result.atEnd = true;
        break;
      }
    }
    ScoreLineScan scan =
        scanScoreLine(view, at, complete, key, value, keyScratch, valueScratch);
    if (scan.needsMore) {
      more();
      continue;
    }
    if (scan.failure != 0) {
      result.failure = scan.failure;
      break;
    }
    first = false;
    add(key.value,
        writtenScoreLine(key, value, view.substr(at, value.next - at), line,
                         quoted));
    at = value.next;
    result.stopped = base + at;
  }
  // An over-long field strikes before the reading gets that far.
  if (result.failure == kIllegalFunctionCall) {
    result.readFailed = false;
  }
  if (result.readFailed) {
    result.failure = 0;
  }
  return result;
}

// A stretch of the score file read on a thread of its own.
struct FileStretch {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool found = false;  ///< a line feed was found for its begin
  LinesRead read;
};

// Where a stretch other than the first is taken to begin: after the first
// line feed from `from` on, before `before`. The reading in order checks it.
void findBegin(Runtime& rt, int channel, std::uint64_t from,
               std::uint64_t before, std::size_t size, FileStretch& stretch) {
  std::string window(size, '\0');
  for (std::uint64_t at = from; at < before;) {
    BulkRead bulk =
        readChannelAt(rt, channel, at, window.data(), window.size());
    if (bulk.failed || bulk.bytes == 0) {
      return;
    }
    std::string_view seen(window.data(), bulk.bytes);
    std::size_t lf = seen.find('\n');
    if (lf != std::string_view::npos) {
      if (at + lf < before) {
        stretch.begin = at + lf + 1;
        stretch.found = true;
      }
      return;
    }
    at += bulk.bytes;
  }
}

// What the reading side by side left to do.
struct SideBySide {
  bool done = false;  ///< every line is in the join
  FailureCode failure = 0;
  std::uint64_t goOnFrom = 0;  ///< else: where the reading in order goes on
};

// The file in stretches, each read on the pool and its lines added to the
// join beside the others; then, in file order, a stretch counts only from
// where the one before really ended, and the lines from the first that
// did not are left to the reading in order.
SideBySide readSideBySide(Runtime& rt, int channel, ScoreJoin& join,
                          const ScoreJoinTasks& tasks, std::size_t count,
                          std::size_t window, std::uint64_t size) {
  std::vector<FileStretch> stretches(count);
  tasks(count, [&](std::size_t i) {
    if (i > 0) {
      findBegin(rt, channel, size / count * i, size / count * (i + 1), window,
                stretches[i]);
    }
  });
  stretches[0].found = true;
  // A stretch with no line feed of its own is empty: it begins where the
  // next one does.
  std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = count; i-- > 0;) {
    stretches[i].end = next;
    if (!stretches[i].found) {
      stretches[i].begin =
          next == std::numeric_limits<std::uint64_t>::max() ? size : next;
    }
    next = stretches[i].begin;
  }
  join.openStretches(count);
  tasks(count, [&](std::size_t i) {
    FileStretch& stretch = stretches[i];
    std::uint64_t offset = stretch.begin;
    stretch.read = readLines(
        [&](char* into, std::size_t room) {
          BulkRead bulk = readChannelAt(rt, channel, offset, into, room);
          offset += bulk.bytes;
          return bulk;
        },
        stretch.begin, stretch.end, i == 0, window,
        [&](std::string_view key, std::string_view line) {
          join.addLineOf(i, key, line);
        });
  });
  SideBySide result;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const LinesRead& read = stretches[i].read;
    if (i > 0 && stretches[i].begin != stretches[i - 1].read.stopped) {
      result.goOnFrom = stretches[i - 1].read.stopped;
      break;
    }
    if (read.readFailed) {
      result.goOnFrom = stretches[i].begin;
      break;
    }
    kept = i + 1;
    if (read.failure != 0 || read.atEnd) {
      result.done = true;
      result.failure = read.failure;
      break;
    }
  }
  join.closeStretches(kept);
  return result;
}

}  // namespace

ScoreLinesFed feedScoreLines(Runtime& rt, int channel, ScoreJoin& join,
                             const ScoreJoinTasks& tasks, std::size_t stretches,
                             std::size_t window) {
  std::uint64_t size = channelRecordOf(rt, channel).opened.size;
  std::uint64_t from = 0;
  if (tasks && stretches > 1 && join.partitioned()) {
    SideBySide side =
        readSideBySide(rt, channel, join, tasks, stretches, window, size);
    if (side.done) {
      return {side.failure, false};
    }
    from = side.goOnFrom;
    if (from > 0 && !seekChannel(rt, channel, from)) {
      // Positional reads left the position at the start: all in order.
      join.closeStretches(0);
      from = 0;
    }
  }
  LinesRead read = readLines(
      [&](char* into, std::size_t room) {
        return readChannelBlock(rt, channel, into, room);
      },
      from, std::numeric_limits<std::uint64_t>::max(), from == 0, kScoreWindow,
      [&](std::string_view key, std::string_view line) {
        join.addLine(key, line);
      });
  if (read.readFailed) {
    return {75, true};
  }
  return {read.failure, false};
}

ScoreJoinTasks scoreJoinTasksOn(TaskPool& pool) {
  return
      [&pool](std::size_t count, const std::function<void(std::size_t)>& task) {
        pool.run(count, task);
      };
}

JoinedScores::JoinedScores(Runtime& rt, int channel, TaskPool& pool,
                           const JoinedScoresSetup& setup)
    : rt_(rt) {
  files_ = openSpillPlace(rt);
  ScoreJoinTuning tuning =
      scoreJoinTuningFor(static_cast<std::size_t>(setup.memory));
  tuning.workers = setup.workers;
  tuning.feeders = std::min<std::size_t>(setup.workers, kMostScoreFeeders);
  std::uint64_t scoreBytes = channelRecordOf(rt, channel).opened.size;
  tuning.lineBytes = scoreBytes;
  ScoreJoinTasks tasks = scoreJoinTasksOn(pool);
  join_ = std::make_unique<ScoreJoin>(*files_, tuning, tasks);
  try {
    join_->expectLineBytes(scoreBytes);
    // As the index would, threads only where there is much to read.
    std::size_t stretches = tuning.feeders;
    std::size_t window = kScoreStretchWindow;
    if (setup.bytesPerStretch != 0) {
      stretches = std::clamp<std::size_t>(scoreBytes / setup.bytesPerStretch, 1,
                                          stretches);
    } else {
      window = 64;  // lines across every window's edge
    }
    fed_ = feedScoreLines(rt, channel, *join_, tasks, stretches, window);
  } catch (const Failure& failure) {
    failed(failure);
  }
}

JoinedScores::~JoinedScores() = default;

void JoinedScores::failed(const Failure& failure) {
  join_.reset();
  saySpillFailure(rt_, failure.code);
  throw failure;
}

void JoinedScores::addUser(std::string_view scoreKey) {
  try {
    join_->addUser(scoreKey);
  } catch (const Failure& failure) {
    failed(failure);
  }
}

void JoinedScores::finish(const ScoreBytesSink& sink) {
  try {
    join_->finishInBulk(sink);
  } catch (const Failure& failure) {
    failed(failure);
  }
}
