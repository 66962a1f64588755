#include "maintenance/score_join.h"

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

#include "maintenance/join_records.h"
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
struct Stretch {
  Stretch(SpillStore& store, std::size_t fanOut, std::size_t lane)
      : lines(store, fanOut, lane) {}
  Partitioning lines;  ///< only its lines
  std::string upper;
};

// A partition's joined lines in user order, and where each range of users
// begins in them, kept in the spill as well: for each range and one more,
// where the lines of that range or after begin, as 8 bytes.
struct Run {
  SpillStream stream;
  SpillStream starts;
};

std::size_t chunkFor(const ScoreJoinTuning& t) {
  return std::clamp<std::size_t>(t.memory / 32, 256, std::size_t{1} << 20);
}

// Lines one at a time gathered for a sink of bytes.
struct Gathered {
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
  std::size_t room;  ///< handed over once this many are held
  std::string bytes;
  std::uint64_t lines = 0;
};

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
  std::vector<Run> runs;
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
  forEachUser(
      [&](std::uint64_t hash, std::uint64_t user, std::string_view key) {
        index.forEachLine(hash, key,
                          [&](std::string_view line) { emit(user, line); });
      });
  return index.held();
}

}  // namespace

ScoreJoinTuning scoreJoinTuningFor(std::size_t memory) {
  ScoreJoinTuning tuning;
  tuning.memory = memory;
  tuning.blockSize = std::clamp<std::size_t>(std::bit_floor(memory / 256 + 1),
                                             64, std::size_t{256} << 10);
  tuning.fanOut = std::clamp<std::size_t>(
      std::bit_floor(memory / (4 * tuning.blockSize) + 1), 2, 128);
  return tuning;
}

struct ScoreJoin::State {
  State(SpillFiles& files, const ScoreJoinTuning& t, ScoreJoinTasks jobs)
      : tuning(withinMemory(t)),
        tasks(std::move(jobs)),
        store(files, tuning.blockSize,
              std::max(tuning.feeders, tuning.workers)),
        lines(chunkFor(t)),
        users(chunkFor(t)) {}

  // Blocks no larger than a sixteenth of the memory, and no more partitions
  // than half of it can buffer for lines and users at once.
  static ScoreJoinTuning withinMemory(ScoreJoinTuning t) {
    t.blockSize = std::clamp<std::size_t>(
        t.blockSize, 64,
        std::max<std::size_t>(64, std::bit_floor(t.memory / 16)));
    t.fanOut = std::clamp<std::size_t>(
        std::bit_floor(t.fanOut), 2,
        std::max<std::size_t>(2, std::bit_floor(t.memory / (4 * t.blockSize))));
    t.workers = std::max<std::size_t>(t.workers, 1);
    t.feeders = std::max<std::size_t>(t.feeders, 1);
    if (t.feeders == 1 && t.lineBytes == 0) {
      return t;
    }
    if (t.lineBytes > 0) {
      // A line's record and its index take about four times its bytes in
      // the file: enough partitions for each to fit a worker's share.
      std::uint64_t share = std::max<std::size_t>(t.memory / t.workers, 1);
      t.fanOut = std::max<std::size_t>(
          t.fanOut,
          std::bit_ceil(static_cast<std::size_t>(
              std::min<std::uint64_t>(t.lineBytes * 4 / share + 1, 1024))));
    }
    // The writers of every partition, lines and users, and a line writer
    // of each stretch for every partition, in half the memory, with blocks
    // of 16 KiB at least where the tuning's are that large: smaller ones
    // cost a call of the system each, and the partitions too large for a
    // share are joined in pieces.
    std::size_t writers = 2 * (t.feeders + 2);
    std::size_t leastBlock = std::min<std::size_t>(16 << 10, t.blockSize);
    t.fanOut = std::clamp<std::size_t>(
        t.fanOut, 2,
        std::max<std::size_t>(
            2, std::bit_floor(t.memory / (writers * leastBlock))));
    t.blockSize =
        std::clamp<std::size_t>(std::bit_floor(std::max<std::size_t>(
                                    t.memory / (writers * t.fanOut), 1)),
                                64, t.blockSize);
    return t;
  }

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
      writer.append({header + kLineHash, kSpilledLineHeader});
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
    std::uint64_t need = part.lines.size +
                         (kIndexPerLine + kLineHash) * part.lineCount +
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
    std::string key;
    auto moveAll = [&](SpillStream& stream, std::size_t header, auto sizeOf,
                       auto hashOf, std::vector<SpillWriter>& writers,
                       auto counted) {
      SpillReader reader(store, stream, true);
      while (reader.left() > 0) {
        record.resize(header);
        reader.read(record.data(), header);
        record.resize(sizeOf(record.data()));
        reader.read(record.data() + header, record.size() - header);
        std::size_t p =
            partitionOf(hashOf(record.data()), level, w.tuning.fanOut);
        writers[p].append(record);
        counted(p);
      }
    };
    moveAll(
        part.lines, kSpilledLineHeader, spilledLineSize,
        [&key](const char* spilled) {
          return hashKey(spilledLineKey(spilled, key));
        },
        again.lines, [&again](std::size_t p) { ++again.lineCounts[p]; });
    moveAll(
        part.users, kUserHeader, userRecordSize,
        [](const char* user) { return load<std::uint64_t>(user); }, again.users,
        [](std::size_t) {});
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
    std::string key;
    bool pending = false;  // a header read that the last piece had no room for
    while (pending || reader.left() > 0) {
      if (!pending) {
        reader.read(header, kSpilledLineHeader);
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
          reader.read(header, kSpilledLineHeader);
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
        put(at, hashKey(lineKey(at, key)));
        pending = false;
        ++count;
      }
      ++w.pieces;
      SpillWriter out(store, w.lane);
      // The users come in order: the range moves on where the next one
      // begins, without a division for each line.
      std::size_t nextRange = 0;     // the first range whose start is not known
      std::uint64_t nextBegins = 0;  // its first user
      std::size_t indexHeld = joinPiece(
          w.index, w.piece, count, usersOf(part.users),
          [&](std::uint64_t user, std::string_view line) {
            while (nextRange <= rangeCount && user >= nextBegins) {
              w.starts[nextRange++] = out.size();
              nextBegins = nextRange < rangeCount ? firstUserOf(nextRange)
                                                  : ~std::uint64_t{0};
            }
            std::size_t range = nextRange - 1;
            w.rangeBytes[range] += kJoinedHeader + line.size();
            char joined[kJoinedHeader];
            put(joined, user);
            put(joined + 8, static_cast<std::uint32_t>(line.size()));
            out.append({joined, kJoinedHeader});
            out.append(line);
          });
      note(w, w.piece.held() + indexHeld + streamBuffers());
      if (out.size() > 0) {
        for (; nextRange <= rangeCount; ++nextRange) {
          w.starts[nextRange] = out.size();
        }
        Run run;
        run.stream = out.finish();
        SpillWriter starts(store, w.lane);
        starts.append({reinterpret_cast<const char*>(w.starts.data()),
                       w.starts.size() * sizeof(std::uint64_t)});
        run.starts = starts.finish();
        w.runs.push_back(std::move(run));
      }
    }
    store.release(part.users);
  }

  // A part of a run: the lines of some ranges of users.
  struct Slice {
    SpillStream* stream;
    std::uint64_t from;
    std::uint64_t to;
  };

  // Merges slices in user order, a slice's lines before those of the
  // slices after it, into `emit(user, line)`.
  template <class Emit>
  void merge(const std::vector<Slice>& group, Emit emit) {
    // Each slice is at its next line: its header is read, its bytes are
    // not, so that a slice holds its block and nothing more.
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
      heads[i].reader = std::make_unique<SpillReader>(
          store, *group[i].stream, group[i].from, group[i].to);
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
    note(group.size() * tuning.blockSize + scratch.capacity() +
         2 * handOverRoom());
  }

  // The lines of ranges [first, last) of every run merged into `sink`:
  // where there are more runs than the memory reads at once, neighbours
  // are merged first, which keeps the order of runs that share a user.
  void mergeRanges(std::size_t first, std::size_t last,
                   const ScoreLineSink& sink) {
    std::vector<Slice> slices;
    for (Run& run : runs) {
      std::uint64_t from = startOf(run, first);
      std::uint64_t to = startOf(run, last);
      if (to > from) {
        slices.push_back({&run.stream, from, to});
      }
    }
    std::size_t ways =
        std::max<std::size_t>(2, tuning.memory / (2 * tuning.blockSize));
    int passes = 1;
    std::vector<SpillStream> merged;  // by the pass before, read by this one
    while (slices.size() > ways) {
      ++passes;
      std::vector<SpillStream> next;
      for (std::size_t at = 0; at < slices.size(); at += ways) {
        std::vector<Slice> group(
            slices.begin() + static_cast<std::ptrdiff_t>(at),
            slices.begin() + static_cast<std::ptrdiff_t>(
                                 std::min(slices.size(), at + ways)));
        SpillWriter out(store);
        merge(group, [&out](std::uint64_t user, std::string_view line) {
          char joined[kJoinedHeader];
          put(joined, user);
          put(joined + 8, static_cast<std::uint32_t>(line.size()));
          out.append({joined, kJoinedHeader});
          out.append(line);
        });
        next.push_back(out.finish());
      }
      for (SpillStream& done : merged) {
        store.release(done);
      }
      merged = std::move(next);
      slices.clear();
      for (SpillStream& stream : merged) {
        slices.push_back({&stream, 0, stream.size});
      }
    }
    merge(slices, sink);
    for (SpillStream& done : merged) {
      store.release(done);
    }
    report.mergePasses = std::max(report.mergePasses, passes);
  }

  // The first user of range `range`: users are taken in ranges of about
  // the same number, user u in range u * ranges / users.
  std::uint64_t firstUserOf(std::size_t range) const {
    return (std::uint64_t{range} * userCount + rangeCount - 1) / rangeCount;
  }

  // Where the lines of range `range` or after begin in the run.
  std::uint64_t startOf(Run& run, std::size_t range) {
    char bytes[8];
    readStreamBytes(store, run.starts, std::uint64_t{range} * 8, bytes, 8);
    return load<std::uint64_t>(bytes);
  }

  // Ranges of users in the joined runs: small enough for a few to fill a
  // slot, and as many as each worker's tables by range can have in a 64th
  // of its share.
  std::size_t rangesFor(std::uint64_t lineBytes) const {
    std::size_t slots = tasks ? tuning.workers : 1;
    std::uint64_t room = std::max<std::size_t>(tuning.memory / slots / 8, 1);
    std::size_t most = std::max<std::size_t>(
        tuning.memory / (64 * 16 * (tuning.workers + 1)), 1);
    std::uint64_t wanted = std::min<std::uint64_t>(lineBytes / room + 1, most);
    return std::clamp<std::size_t>(
        std::bit_ceil(static_cast<std::size_t>(wanted)), 1,
        std::bit_floor(most));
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
    for (Run& run : runs) {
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

  // The joined lines of every range in user order, into `sink`: ranges
  // grouped to fill a slot, a wave of groups gathered side by side, one
  // slot each, and handed over in order; a range too large for a slot is
  // merged from the runs instead.
  void emitInRanges(const ScoreLineSink& sink, Gathered* bulk) {
    std::vector<std::uint64_t>& bytesOf = rangeBytes;
    std::size_t slots = tasks ? tuning.workers : 1;
    // With workers, one set of slots is handed over while the next is
    // gathered, each set in half the memory.
    std::size_t sets = slots > 1 ? 2 : 1;
    std::uint64_t room = std::min<std::uint64_t>(
        std::max<std::size_t>(tuning.memory / (slots * sets), 1),
        std::uint64_t{1} << 31);
    std::vector<Group> groups;
    for (std::size_t r = 0; r < rangeCount;) {
      Group group{r, r + 1, bytesOf[r], false};
      bool written = bulk != nullptr;
      if (slotNeed(group.bytes, firstUserOf(r + 1) - firstUserOf(r), written) >
          room) {
        group.merged = true;
      } else {
        while (group.last < rangeCount &&
               slotNeed(group.bytes + bytesOf[group.last],
                        firstUserOf(group.last + 1) - firstUserOf(r),
                        written) <= room) {
          group.bytes += bytesOf[group.last++];
        }
      }
      groups.push_back(group);
      r = group.last;
    }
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
          mergeRanges(group.first, group.last, sink);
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

  std::size_t handOverRoom() const {
    return std::clamp<std::size_t>(tuning.memory / 32, 64,
                                   std::size_t{64} << 10);
  }

  // To `lineSink` line by line, or to `bytesSink` in bulk.
  void finish(const ScoreLineSink* lineSink, const ScoreBytesSink* bytesSink) {
    static const ScoreBytesSink kNone;
    // A 32nd of the memory, as the join counts it in what it holds.
    Gathered gathered{
        bytesSink != nullptr ? *bytesSink : kNone, handOverRoom(), {}, 0};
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
      note(lines.held() + users.held() + indexHeld + 2 * handOverRoom());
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
    rangeCount = rangesFor(total);
    joinParts(parts, total);
    report.runs = runs.size();
    if (userCount > 0) {
      emitInRanges(toSink, bytesSink != nullptr ? &gathered : nullptr);
    }
    gathered.handOver();
    for (Run& run : runs) {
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
    std::vector<std::vector<Run>> runsOf(parts.size());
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
    for (std::vector<Run>& each : runsOf) {
      for (Run& run : each) {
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
  std::optional<Partitioning> partitioning;         ///< once spilled
  std::vector<std::unique_ptr<Stretch>> stretches;  ///< while open
  std::uint64_t userCount = 0;                      ///< once all are added
  std::size_t rangeCount = 1;                       ///< of users in the runs
  std::vector<std::uint64_t> rangeBytes;            ///< of the runs, by range
  std::vector<Run> runs;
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
  state_->addLineRecord(hashKey(state_->upper), state_->upper, line);
}

bool ScoreJoin::partitioned() const {
  return state_->partitioning.has_value();
}

void ScoreJoin::openStretches(std::size_t count) {
  State& state = *state_;
  state.stretches.clear();
  for (std::size_t i = 0; i < count; ++i) {
    state.stretches.push_back(
        std::make_unique<Stretch>(state.store, state.tuning.fanOut, i));
  }
}

void ScoreJoin::addLineOf(std::size_t stretch, std::string_view key,
                          std::string_view line) {
  Stretch& own = *state_->stretches[stretch];
  upperCaseInto(own.upper, key);
  std::uint64_t hash = hashKey(own.upper);
  char header[kLineHeader];
  std::size_t kept = putLineHeader(header, hash, own.upper, line);
  std::size_t p = partitionOf(hash, 0, state_->tuning.fanOut);
  SpillWriter& writer = own.lines.lines[p];
  writer.append({header + kLineHash, kSpilledLineHeader});
  writer.append(std::string_view(own.upper).substr(0, kept));
  writer.append(line);
  ++own.lines.lineCounts[p];
}

void ScoreJoin::closeStretches(std::size_t kept) {
  State& state = *state_;
  std::uint64_t held = state.partitioning->held();
  for (const std::unique_ptr<Stretch>& stretch : state.stretches) {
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
  state_->addUserRecord(hashKey(state_->upper), state_->nextUser++,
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
