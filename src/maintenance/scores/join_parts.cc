#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/scores/join_arena.h"
#include "maintenance/scores/join_line_index.h"
#include "maintenance/scores/join_records.h"
#include "maintenance/scores/join_state.h"
#include "maintenance/scores/joined_ranges.h"
#include "services/files/spill_store.h"

namespace {

using namespace join_records;

// Joins the lines held in `arena` with the users `forEachUser` gives,
// handing each joined line to `emit(user, line)`; returns what the index
// holds.
template <class ForEachUser, class Emit>
std::size_t joinPiece(LineIndex& index, const Arena& arena, std::size_t count,
                      ForEachUser forEachUser, Emit emit) {
  index.build(arena, count);
  LookUpsAhead ahead(index);
  forEachUser([&](std::uint64_t hash, std::uint64_t user,
                  std::string_view key) { ahead.add(hash, user, key, emit); });
  ahead.finish(emit);
  return index.held();
}

// Reads the user records of a stream, leaving the stream as it is.
auto usersOf(SpillStore& store, SpillStream& stream) {
  return [&store, &stream](auto each) {
    SpillReader reader(store, stream, false);
    char header[kUserHeader];
    std::string key;
    while (reader.left() > 0) {
      reader.read(header, kUserHeader);
      key.resize(load<std::uint32_t>(header + 16));
      reader.read(key.data(), key.size());
      each(load<std::uint64_t>(header), load<std::uint64_t>(header + 8), key);
    }
  };
}

}  // namespace

// The joined lines of a partition, as runs in user order.
void ScoreJoinState::joinPart(Part& part, int level, std::uint64_t parentBytes,
                              Worker& w) {
  w.deepestLevel = std::max(w.deepestLevel, level);
  if (part.lines.size == 0 || part.users.size == 0) {
    store.release(part.lines);
    store.release(part.users);
    return;
  }
  // In memory a line's header is longer than as spilled.
  std::uint64_t need = part.lines.size +
                       (kIndexPerLine + kLineHeader) * part.lineCount +
                       streamBuffers();
  // In pieces, the users are read once for each piece; partitioned
  // again, the lines are written and read once more.
  std::uint64_t pieces = need / std::max<std::size_t>(w.tuning.memory, 1) + 1;
  bool piecesCheaper = (pieces - 1) * part.users.size < part.lines.size;
  if (need > w.tuning.memory && level < kMostLevels && !piecesCheaper &&
      part.lines.size * 10 < parentBytes * 9) {
    // The writers take half the memory: the pieces' room goes first.
    w.release();
    std::uint64_t bytes = part.lines.size;
    for (Part& child : partitionAgain(part, level, w)) {
      joinPart(child, level + 1, bytes, w);
    }
    return;
  }
  joinInPieces(part, w);
}

std::vector<Part> ScoreJoinState::partitionAgain(Part& part, int level,
                                                 Worker& w) {
  Partitioning again(store, w.tuning.fanOut, w.lane);
  // Each record of a stream to the writer of its partition, the stream
  // given back as it is read.
  std::string record;
  SpillReader lineReader(store, part.lines, true);
  while (lineReader.left() > 0) {
    char header[kSpilledLineHeader];
    takeSpilledLengths(header, [&lineReader] { return lineReader.readByte(); });
    record.resize(spilledLineSize(header));
    std::memcpy(record.data(), header, kSpilledLineHeader);
    lineReader.read(record.data() + kSpilledLineHeader,
                    record.size() - kSpilledLineHeader);
    std::size_t p =
        partitionOf(spilledLineHash(record.data()), level, w.tuning.fanOut);
    char lengths[kMostSpilledLengths];
    again.lines[p].append({lengths, putSpilledLengths(lengths, header)});
    again.lines[p].append(std::string_view(record).substr(kSpilledLineHeader));
    ++again.lineCounts[p];
  }
  SpillReader userReader(store, part.users, true);
  while (userReader.left() > 0) {
    record.resize(kUserHeader);
    userReader.read(record.data(), kUserHeader);
    record.resize(userRecordSize(record.data()));
    userReader.read(record.data() + kUserHeader, record.size() - kUserHeader);
    std::size_t p =
        partitionOf(load<std::uint64_t>(record.data()), level, w.tuning.fanOut);
    again.users[p].append(record);
  }
  note(w, again.held() + 2 * tuning.blockSize);
  return again.finish();
}

// The lines of the partition in pieces that fit, each joined with all of
// its users into a run of its own; the runs of one user follow each other
// in the order of the pieces, so the merge keeps the lines' order.
void ScoreJoinState::joinInPieces(Part& part, Worker& w) {
  SpillReader reader(store, part.lines, true);
  // Spilled without its hash: in memory it is worked out again.
  char header[kSpilledLineHeader];
  auto readHeader = [&reader, &header] {
    takeSpilledLengths(header, [&reader] { return reader.readByte(); });
  };
  bool pending = false;  // a header read that the last piece had no room for
  while (pending || reader.left() > 0) {
    if (!pending) {
      readHeader();
      pending = true;
    }
    // What an earlier piece left may be shaped for other lines (a few
    // long ones, or many short ones): then it goes, to start afresh.
    if (w.piece.heldAfter(kLineHash + spilledLineSize(header)) +
            std::max(w.index.held(), kIndexPerLine) + streamBuffers() >
        w.tuning.memory) {
      w.release();
    }
    w.piece.reuse();
    std::size_t count = 0;
    while (pending || reader.left() > 0) {
      if (!pending) {
        readHeader();
        pending = true;
      }
      std::size_t size = kLineHash + spilledLineSize(header);
      std::size_t indexHeld =
          std::max(w.index.held(), kIndexPerLine * (count + 1));
      if (count > 0 && w.piece.heldAfter(size) + indexHeld + streamBuffers() >
                           w.tuning.memory) {
        break;
      }
      char* at = w.piece.take(size);
      std::memcpy(at + kLineHash, header, kSpilledLineHeader);
      reader.read(at + kLineHeader, size - kLineHeader);
      put(at, spilledLineHash(at + kLineHash));
      pending = false;
      ++count;
    }
    ++w.pieces;
    JoinedRunWriter out(store, w.lane, UserRanges{userCount, rangeCount},
                        w.starts);
    std::size_t indexHeld = joinPiece(
        w.index, w.piece, count, usersOf(store, part.users),
        [&](std::uint64_t user, std::string_view line) {
          w.rangeBytes[out.add(user, line)] += kJoinedHeader + line.size();
        });
    note(w, w.piece.held() + indexHeld + streamBuffers());
    if (out.size() > 0) {
      w.runs.push_back(out.finish());
    }
  }
  store.release(part.users);
}

// To `lineSink` line by line, or to `bytesSink` in bulk.
void ScoreJoinState::finish(const ScoreLineSink* lineSink,
                            const ScoreBytesSink* bytesSink) {
  static const ScoreBytesSink kNone;
  // A 32nd of the memory, as the join counts it in what it holds.
  GatheredLines gathered{bytesSink != nullptr ? *bytesSink : kNone,
                         handOverRoomFor(tuning.memory),
                         {},
                         0};
  ScoreLineSink toSink =
      lineSink != nullptr
          ? *lineSink
          : ScoreLineSink([&gathered](std::uint64_t, std::string_view line) {
              gathered.add(line);
            });
  if (!partitioning) {
    report.pieces = 1;
    LineIndex index;
    std::size_t indexHeld = joinPiece(
        index, lines, lineCount,
        [this](auto each) {
          users.forEach(userRecordSize, [&each](const char* record) {
            each(load<std::uint64_t>(record), load<std::uint64_t>(record + 8),
                 std::string_view(record + kUserHeader,
                                  load<std::uint32_t>(record + 16)));
          });
        },
        toSink);
    note(lines.held() + users.held() + indexHeld +
         2 * handOverRoomFor(tuning.memory));
    lines.clear();
    users.clear();
    gathered.handOver();
    return;
  }
  std::vector<Part> parts = partitioning->finish();
  partitioning.reset();
  std::uint64_t total = 0;
  for (const Part& part : parts) {
    total += part.lines.size;
  }
  userCount = nextUser;
  rangeCount = userRangesFor(tuning, static_cast<bool>(tasks), total);
  joinParts(parts, total);
  report.runs = runs.size();
  if (userCount > 0) {
    RangesHandedOver handed = handOverInRanges(
        store, runs, UserRanges{userCount, rangeCount}, rangeBytes, tuning,
        tasks, toSink, bytesSink != nullptr ? &gathered : nullptr);
    note(handed.memoryPeak);
    report.mergePasses = std::max(report.mergePasses, handed.mergePasses);
    report.neighbourPasses = handed.neighbourPasses;
  }
  gathered.handOver();
  for (JoinedRun& run : runs) {
    store.release(run.stream);
    store.release(run.starts);
  }
  runs.clear();
}

// Each partition joined by one of the workers, their runs then taken in
// the order of the partitions.
void ScoreJoinState::joinParts(std::vector<Part>& parts, std::uint64_t total) {
  // Each worker's share must hold the blocks of its readers and writers.
  std::size_t count = std::clamp<std::size_t>(
      tasks ? tuning.workers : 1, 1,
      std::max<std::size_t>(1, tuning.memory / (32 * tuning.blockSize)));
  ScoreJoinTuning share = tuning;
  share.memory = tuning.memory / count;
  share.fanOut = std::clamp<std::size_t>(
      std::bit_floor(share.memory / (4 * tuning.blockSize)), 2, tuning.fanOut);
  share.workers = 1;
  std::vector<Worker*> idle;
  for (std::size_t i = 0; i < count; ++i) {
    workers.push_back(std::make_unique<Worker>(share, i));
    workers.back()->starts.resize(rangeCount + 1);
    workers.back()->rangeBytes.resize(rangeCount);
    idle.push_back(workers.back().get());
  }
  std::condition_variable freed;
  std::vector<std::vector<JoinedRun>> runsOf(parts.size());
  auto joinOne = [&](std::size_t i) {
    Worker* w = nullptr;
    {
      std::unique_lock<std::mutex> lock(workersLock);
      freed.wait(lock, [&idle] { return !idle.empty(); });
      w = idle.back();
      idle.pop_back();
    }
    struct GiveBack {
      ~GiveBack() {
        std::lock_guard<std::mutex> lock(state.workersLock);
        idle.push_back(w);
        freed.notify_one();
      }
      ScoreJoinState& state;
      std::vector<Worker*>& idle;
      std::condition_variable& freed;
      Worker* w;
    } giveBack{*this, idle, freed, w};
    joinPart(parts[i], 1, total, *w);
    runsOf[i] = std::move(w->runs);
    w->runs.clear();
  };
  if (tasks && count > 1) {
    tasks(parts.size(), joinOne);
  } else {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      joinOne(i);
    }
  }
  for (std::vector<JoinedRun>& each : runsOf) {
    for (JoinedRun& run : each) {
      runs.push_back(std::move(run));
    }
  }
  rangeBytes.assign(rangeCount, 0);
  for (const std::unique_ptr<Worker>& w : workers) {
    report.deepestLevel = std::max(report.deepestLevel, w->deepestLevel);
    report.pieces += w->pieces;
    for (std::size_t r = 0; r < rangeCount; ++r) {
      rangeBytes[r] += w->rangeBytes[r];
    }
  }
  workers.clear();
}
