#include "maintenance/scores/score_join.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/scores/join_arena.h"
#include "maintenance/scores/join_line_index.h"
#include "maintenance/scores/join_records.h"
#include "maintenance/scores/joined_ranges.h"
#include "services/files/spill_store.h"
#include "services/text/text.h"

namespace {

using namespace join_records;

// What a line costs in memory beside its record while it is joined: its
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

  // The lines of `other`, written beside, follow those written here so far;
  // what is written here after follows them.
  void appendLines(Partitioning& other) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      appendStream(linesBefore[i], lines[i].finish());
      appendStream(linesBefore[i], other.lines[i].finish());
      lineCounts[i] += other.lineCounts[i];
    }
  }

  // Gives back what was written, for lines that are not taken.
  void drop(SpillStore& store) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SpillStream written = lines[i].finish();
      store.release(written);
      store.release(linesBefore[i]);
    }
  }

  std::vector<Part> finish() {
    std::vector<Part> parts(lines.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      parts[i].lines = std::move(linesBefore[i]);
      appendStream(parts[i].lines, lines[i].finish());
      parts[i].users = users[i].finish();
      parts[i].lineCount = lineCounts[i];
    }
    return parts;
  }

  std::size_t held() const {
    std::size_t held = 0;
    for (const SpillWriter& writer : lines) {
      held += writer.held();
    }
    for (const SpillWriter& writer : users) {
      held += writer.held();
    }
    return held;
  }

  std::vector<SpillWriter> lines;
  std::vector<SpillWriter> users;
  std::vector<std::uint64_t> lineCounts;
  std::vector<SpillStream> linesBefore;  ///< of each partition
};

// A stretch of the score file adding its lines beside the others.
struct JoinStretch {
  JoinStretch(SpillStore& store, std::size_t fanOut, std::size_t lane)
      : lines(store, fanOut, lane) {}
  Partitioning lines;  ///< only its lines
  std::string upper;
};

std::size_t chunkFor(const ScoreJoinTuning& t) {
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

}  // namespace

struct ScoreJoin::State {
  State(SpillFiles& files, const ScoreJoinTuning& t, ScoreJoinTasks jobs)
      : tuning(scoreJoinTuningWithin(t)),
        tasks(std::move(jobs)),
        store(files, tuning.blockSize,
              std::max(tuning.feeders, tuning.workers)),
        lines(chunkFor(t)),
        users(chunkFor(t)) {}

  void note(std::uint64_t held) {
    report.memoryPeak = std::max(report.memoryPeak, held);
  }

  // What the workers hold together, each as it last said.
  void note(Worker& worker, std::uint64_t held) {
    std::lock_guard<std::mutex> lock(workersLock);
    worker.held = held;
    std::uint64_t all = 0;
    for (const std::unique_ptr<Worker>& each : workers) {
      all += each->held;
    }
    note(all);
  }

  // The buffers a join of one piece holds beside it: a reader of lines, a
  // reader of users, a writer of the joined lines.
  std::size_t streamBuffers() const {
    return 3 * tuning.blockSize + rangeTables();
  }
  // A worker's starts of the run it writes and its bytes by range: with
  // one range, two numbers.
  std::size_t rangeTables() const {
    return rangeCount > 1 ? 16 * (rangeCount + 1) : 0;
  }

  // Whether a record of `size` more bytes (and a line more when `line`)
  // still lets the whole join be done in memory: the records, the index of
  // the lines, and the block of a writer.
  bool roomFor(std::size_t size, bool line) const {
    std::size_t linesHeld = line ? lines.heldAfter(size) : lines.held();
    std::size_t usersHeld = line ? users.held() : users.heldAfter(size);
    return linesHeld + usersHeld + kIndexPerLine * (lineCount + line) +
               tuning.blockSize <=
           tuning.memory;
  }

  void addLineRecord(std::uint64_t hash, std::string_view key,
                     std::string_view line) {
    char header[kLineHeader];
    std::size_t kept = putLineHeader(header, hash, key, line);
    std::size_t size = kLineHeader + kept + line.size();
    if (!partitioning && !roomFor(size, true)) {
      spill();
    }
    if (partitioning) {
      std::size_t p = partitionOf(hash, 0, tuning.fanOut);
      SpillWriter& writer = partitioning->lines[p];
      char lengths[kMostSpilledLengths];
      writer.append({lengths, putSpilledLengths(lengths, header + kLineHash)});
      writer.append(key.substr(0, kept));
      writer.append(line);
      ++partitioning->lineCounts[p];
      return;
    }
    char* at = lines.take(size);
    std::memcpy(at, header, kLineHeader);
    std::memcpy(at + kLineHeader, key.data(), kept);
    std::memcpy(at + kLineHeader + kept, line.data(), line.size());
    ++lineCount;
  }

  void addUserRecord(std::uint64_t hash, std::uint64_t user,
                     std::string_view key) {
    char header[kUserHeader];
    put(header, hash);
    put(header + 8, user);
    put(header + 16, static_cast<std::uint32_t>(key.size()));
    std::size_t size = kUserHeader + key.size();
    if (!partitioning && !roomFor(size, false)) {
      spill();
    }
    if (partitioning) {
      SpillWriter& writer =
          partitioning->users[partitionOf(hash, 0, tuning.fanOut)];
      writer.append({header, kUserHeader});
      writer.append(key);
      return;
    }
    char* at = users.take(size);
    std::memcpy(at, header, kUserHeader);
    std::memcpy(at + kUserHeader, key.data(), key.size());
  }

  // From here on everything goes to the partitions, what is held first;
  // each chunk of it is freed as soon as it is moved, so that the writers'
  // blocks take the room it leaves.
  void spill() {
    report.spilled = true;
    partitioning.emplace(store, tuning.fanOut);
    auto noteHeld = [this] {
      note(lines.held() + users.held() + partitioning->held());
    };
    std::string key;
    lines.drain(lineRecordSize, [&](const char* record) {
      addLineRecord(load<std::uint64_t>(record), lineKey(record, key),
                    lineBytes(record));
      noteHeld();
    });
    users.drain(userRecordSize, [&](const char* record) {
      addUserRecord(load<std::uint64_t>(record),
                    load<std::uint64_t>(record + 8),
                    {record + kUserHeader, load<std::uint32_t>(record + 16)});
      noteHeld();
    });
    lineCount = 0;
  }

  // Reads the user records of a stream, leaving the stream as it is.
  auto usersOf(SpillStream& stream) {
    return [this, &stream](auto each) {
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

  // The joined lines of a partition, as runs in user order.
  void joinPart(Part& part, int level, std::uint64_t parentBytes, Worker& w) {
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

  std::vector<Part> partitionAgain(Part& part, int level, Worker& w) {
    Partitioning again(store, w.tuning.fanOut, w.lane);
    // Each record of a stream to the writer of its partition, the stream
    // given back as it is read.
    std::string record;
    SpillReader lineReader(store, part.lines, true);
    while (lineReader.left() > 0) {
      char header[kSpilledLineHeader];
      takeSpilledLengths(header,
                         [&lineReader] { return lineReader.readByte(); });
      record.resize(spilledLineSize(header));
      std::memcpy(record.data(), header, kSpilledLineHeader);
      lineReader.read(record.data() + kSpilledLineHeader,
                      record.size() - kSpilledLineHeader);
      std::size_t p =
          partitionOf(spilledLineHash(record.data()), level, w.tuning.fanOut);
      char lengths[kMostSpilledLengths];
      again.lines[p].append({lengths, putSpilledLengths(lengths, header)});
      again.lines[p].append(
          std::string_view(record).substr(kSpilledLineHeader));
      ++again.lineCounts[p];
    }
    SpillReader userReader(store, part.users, true);
    while (userReader.left() > 0) {
      record.resize(kUserHeader);
      userReader.read(record.data(), kUserHeader);
      record.resize(userRecordSize(record.data()));
      userReader.read(record.data() + kUserHeader, record.size() - kUserHeader);
      std::size_t p = partitionOf(load<std::uint64_t>(record.data()), level,
                                  w.tuning.fanOut);
      again.users[p].append(record);
    }
    note(w, again.held() + 2 * tuning.blockSize);
    return again.finish();
  }

  // The lines of the partition in pieces that fit, each joined with all of
  // its users into a run of its own; the runs of one user follow each other
  // in the order of the pieces, so the merge keeps the lines' order.
  void joinInPieces(Part& part, Worker& w) {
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
          w.index, w.piece, count, usersOf(part.users),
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

  // The first user of range `range`.
  std::uint64_t firstUserOf(std::size_t range) const {
    return UserRanges{userCount, rangeCount}.firstUserOf(range);
  }

  // To `lineSink` line by line, or to `bytesSink` in bulk.
  void finish(const ScoreLineSink* lineSink, const ScoreBytesSink* bytesSink) {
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
  void joinParts(std::vector<Part>& parts, std::uint64_t total) {
    // Each worker's share must hold the blocks of its readers and writers.
    std::size_t count = std::clamp<std::size_t>(
        tasks ? tuning.workers : 1, 1,
        std::max<std::size_t>(1, tuning.memory / (32 * tuning.blockSize)));
    ScoreJoinTuning share = tuning;
    share.memory = tuning.memory / count;
    share.fanOut = std::clamp<std::size_t>(
        std::bit_floor(share.memory / (4 * tuning.blockSize)), 2,
        tuning.fanOut);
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
        State& state;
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

  ScoreJoinTuning tuning;
  ScoreJoinTasks tasks;
  SpillStore store;
  Arena lines;
  Arena users;
  std::uint64_t lineCount = 0;  ///< in `lines`
  std::uint64_t nextUser = 0;
  std::string upper;
  std::optional<Partitioning> partitioning;             ///< once spilled
  std::vector<std::unique_ptr<JoinStretch>> stretches;  ///< while open
  std::uint64_t userCount = 0;                          ///< once all are added
  std::size_t rangeCount = 1;             ///< of users in the runs
  std::vector<std::uint64_t> rangeBytes;  ///< of the runs, by range
  std::vector<JoinedRun> runs;
  ScoreJoinReport report;
  std::mutex workersLock;  ///< for the idle workers and what they hold
  std::vector<std::unique_ptr<Worker>> workers;
};

ScoreJoin::ScoreJoin(SpillFiles& files, const ScoreJoinTuning& tuning,
                     ScoreJoinTasks tasks)
    : state_(std::make_unique<State>(files, tuning, std::move(tasks))) {}

ScoreJoin::~ScoreJoin() = default;

void ScoreJoin::expectLineBytes(std::uint64_t bytes) {
  // A line's record holds its key twice and a header of 16 bytes, and the
  // index 16 more: for lines of 15 bytes or so, nearly four times the file.
  if (!state_->partitioning && bytes > state_->tuning.memory / 4) {
    state_->spill();
  }
}

void ScoreJoin::addLine(std::string_view key, std::string_view line) {
  upperCaseInto(state_->upper, key);
  state_->addLineRecord(hashBytes(state_->upper), state_->upper, line);
}

bool ScoreJoin::partitioned() const {
  return state_->partitioning.has_value();
}

void ScoreJoin::openStretches(std::size_t count) {
  State& state = *state_;
  state.stretches.clear();
  for (std::size_t i = 0; i < count; ++i) {
    state.stretches.push_back(
        std::make_unique<JoinStretch>(state.store, state.tuning.fanOut, i));
  }
}

void ScoreJoin::addLineOf(std::size_t stretch, std::string_view key,
                          std::string_view line) {
  JoinStretch& own = *state_->stretches[stretch];
  upperCaseInto(own.upper, key);
  std::uint64_t hash = hashBytes(own.upper);
  char header[kLineHeader];
  std::size_t kept = putLineHeader(header, hash, own.upper, line);
  std::size_t p = partitionOf(hash, 0, state_->tuning.fanOut);
  SpillWriter& writer = own.lines.lines[p];
  char lengths[kMostSpilledLengths];
  writer.append({lengths, putSpilledLengths(lengths, header + kLineHash)});
  writer.append(std::string_view(own.upper).substr(0, kept));
  writer.append(line);
  ++own.lines.lineCounts[p];
}

void ScoreJoin::closeStretches(std::size_t kept) {
  State& state = *state_;
  std::uint64_t held = state.partitioning->held();
  for (const std::unique_ptr<JoinStretch>& stretch : state.stretches) {
    held += stretch->lines.held() + stretch->upper.capacity();
  }
  state.note(held);
  for (std::size_t i = 0; i < state.stretches.size(); ++i) {
    if (i < kept) {
      state.partitioning->appendLines(state.stretches[i]->lines);
    } else {
      state.stretches[i]->lines.drop(state.store);
    }
  }
  state.stretches.clear();
}

void ScoreJoin::addUser(std::string_view key) {
  upperCaseInto(state_->upper, key);
  state_->addUserRecord(hashBytes(state_->upper), state_->nextUser++,
                        state_->upper);
}

void ScoreJoin::finish(const ScoreLineSink& sink) {
  state_->finish(&sink, nullptr);
}

void ScoreJoin::finishInBulk(const ScoreBytesSink& sink) {
  state_->finish(nullptr, &sink);
}

ScoreJoinReport ScoreJoin::report() const {
  ScoreJoinReport report = state_->report;
  report.diskPeak = state_->store.peakBytes();
  report.bytesSpilled = state_->store.bytesWritten();
  report.bytesReadBack = state_->store.bytesRead();
  report.diskInUse = state_->store.bytesInUse();
  return report;
}
