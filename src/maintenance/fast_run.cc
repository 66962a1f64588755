#include "maintenance/fast_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "maintenance/age_test.h"
#include "maintenance/fast_loop_tuning.h"
#include "maintenance/field_scan.h"
#include "maintenance/score_carry_over.h"
#include "maintenance/statements.h"
#include "maintenance/test_pause.h"
#include "maintenance/user_policy.h"
#include "maintenance/user_record.h"
#include "platform/large_memory.h"
#include "platform/tasks.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/line_write.h"
#include "services/runtime/program.h"
#include "services/screen/screen.h"
#include "services/text/text.h"

namespace {

/// More than the statement-by-statement run can ever hold in its text
/// space at once: 15 fields, a score line being read, its upper-cased key,
/// the carry-over's own margin and the age test's temporaries.
constexpr std::size_t kWorstTextUse = 24 * (kMaxFieldLength + 1);

CodePosition runAt(std::uint16_t statement) {
  return runStatement(statement);
}
CodePosition scoreAt(std::uint16_t statement) {
  return scoreStatement(statement);
}

// Cuts the data at the end marker; true when one was found.
template <class Bytes>
bool cutAtMarker(Bytes& data, std::size_t from) {
  if (data.size() <= from) {
    return false;
  }
  const void* marker =
      std::memchr(data.data() + from, kEndMarker, data.size() - from);
  if (marker == nullptr) {
    return false;
  }
  data.resize(
      static_cast<std::size_t>(static_cast<const char*>(marker) - data.data()));
  return true;
}

// The live user file, read in windows that always hold whole records.
class UserWindow {
 public:
  explicit UserWindow(Runtime& rt) : rt_(rt) {}

  std::string_view view() const { return data_; }
  /// True once the data in view is all the file will give.
  bool complete() const { return complete_; }
  /// Where in the file the data in view begins.
  std::uint64_t base() const { return base_; }
  /// The window has grown to its limit: a record this long (bytes the
  /// field read drops, most likely) is left to the plain field read.
  bool full() const { return 2 * data_.size() > kLongestWindow; }

  /// Drops the bytes before `*at` and reads more; false when the file has
  /// nothing more to give. A read that fails raises once the bytes before
  /// it are used up, where the field read meets it.
  bool more(std::size_t* at) {
    if (failedAhead_) {
      raiseKeptReadFailure(rt_, kUserChannel);
    }
    if (complete_) {
      return false;
    }
    std::size_t kept = data_.size() - *at;
    base_ += *at;
    if (kept > 0) {
      std::memmove(data_.data(), data_.data() + *at, kept);
    }
    data_.resize(kept);
    *at = 0;
    data_.reserve(std::max(kUserWindow, 2 * kept));
    std::size_t got = kept;
    while (got < data_.capacity()) {
      // A break is heard between the blocks, as the field read hears it.
      if (breakWaiting(rt_.keys, rt_.run.paused)) {
        data_.resize(got);
        takeKeyRequests(rt_);
      }
      BulkRead read = readChannelBlock(rt_, kUserChannel, data_.data() + got,
                                       data_.capacity() - got);
      if (read.failed) {
        if (got == kept) {
          data_.resize(got);
          raiseKeptReadFailure(rt_, kUserChannel);
        }
        failedAhead_ = true;
        break;
      }
      if (read.bytes == 0) {
        complete_ = true;
        break;
      }
      got += read.bytes;
    }
    data_.resize(got);
    if (cutAtMarker(data_, kept)) {
      complete_ = true;
      failedAhead_ = false;  // never reached
    }
    return data_.size() > kept;
  }

 private:
  Runtime& rt_;
  LargeBuffer data_;
  std::uint64_t base_ = 0;
  bool complete_ = false;
  /// A read failed after the bytes in view; the channel keeps the failure.
  bool failedAhead_ = false;
};

std::uint64_t hashBytes(std::string_view bytes) {
  std::uint64_t h = 0x243F6A8885A308D3ull ^ bytes.size();
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// The hash a score line's upper-cased key is indexed by.
std::uint32_t keyHash(std::string_view upperKey) {
  return static_cast<std::uint32_t>(hashBytes(upperKey) >> 32);
}

// A score line in the index: the hash of its upper-cased key, and where
// the line starts.
template <class Offset>
struct LineEntry {
  /// In `start`: the line is plain, its key and value each exactly their
  /// bytes, the key ended by a comma and the value by CR LF, so that its
  /// bytes are what is written.
  static constexpr Offset kPlain = Offset{1} << (sizeof(Offset) * 8 - 1);

  std::uint32_t hash;
  Offset start;
};

// The score lines ordered by the hash of their key, the lines of each hash
// in file order, and where the hashes of each run of top bits begin.
template <class Offset>
struct ScoreIndex {
  LargeVector<LineEntry<Offset>> lines;
  /// By the top `bits` of a hash: the first line whose hash has them or
  /// more; one more entry holds the number of lines.
  LargeVector<Offset> directory;
  int bits = 8;
};

// The live score file read once: its bytes, and its lines indexed by key.
struct ScoreSource {
  LargeBuffer bytes;
  ScoreIndex<std::uint32_t> narrow;
  ScoreIndex<std::uint64_t> wide;  ///< for files beyond 4 GiB
  bool isWide = false;
  /// What ends every reading of the file after its last whole line; 0 when
  /// the file reads to its end.
  FailureCode failure = 0;
};

// One stretch of the score file, read by one thread from where a line is
// taken to begin. The order of reading decides afterwards whether a line
// really begins there.
template <class Offset>
struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;      ///< where the next stretch begins
  std::size_t stopped = 0;  ///< where the reading of its last line ended
  FailureCode failure = 0;  ///< the read that failed, 0 if none
  // Room reserved and never touched costs nothing.
  LargeVector<LineEntry<Offset>> lines;
};

// Reads the score lines of a stretch as the carry-over's two-field reads
// would, until the stretch's end or the read that fails.
/// Plain lines are marked only where no start can reach the mark's bit.
template <class Offset>
void readStretchHere(std::string_view data, Stretch<Offset>& stretch) {
  const bool markPlain = data.size() < LineEntry<Offset>::kPlain;
  stretch.lines.clear();
  stretch.failure = 0;
  std::size_t at = stretch.begin;
  stretch.stopped = at;
  if (at == stretch.end && at != 0) {
    return;
  }
  // A score line takes at least two bytes; room never touched costs no
  // memory.
  stretch.lines.reserve((stretch.end - stretch.begin) / 2 + 1);
  std::string keyScratch;
  std::string valueScratch;
  std::string upper;
  ScannedField key;
  ScannedField value;
  bool touched = false;
  do {
    if (!scanField(data, at, &key, &keyScratch, &touched)) {
      stretch.failure = 62;
      return;
    }
    if (key.collected > kMaxFieldLength) {
      stretch.failure = 5;
      return;
    }
    if (!scanField(data, key.next, &value, &valueScratch, &touched)) {
      stretch.failure = 62;
      return;
    }
    if (value.collected > kMaxFieldLength) {
      stretch.failure = 5;
      return;
    }
    upperCaseInto(upper, key.value);
    bool plain = markPlain && key.verbatim && key.ended == ',' &&
                 value.verbatim && value.ended == '\r';
    stretch.lines.push_back(
        {keyHash(upper),
         static_cast<Offset>(at | (plain ? LineEntry<Offset>::kPlain : 0))});
    at = value.next;
    stretch.stopped = at;
  } while (at < stretch.end);
}

// The same on a copy of the stretch on this thread's own stack, put back
// after: the stretches lie side by side, and filling them in place would
// share their cache lines between the threads.
template <class Offset>
void readStretch(std::string_view data, Stretch<Offset>& stretch) {
  Stretch<Offset> own = std::move(stretch);
  struct PutBack {
    Stretch<Offset>& own;
    Stretch<Offset>& stretch;
    ~PutBack() { stretch = std::move(own); }
  } putBack{own, stretch};
  readStretchHere(data, own);
}

// Sorts a run of lines by the low 24 bits of their hash, stable, in two
// counting passes through `spare`.
template <class Offset>
void sortByLowBits(LineEntry<Offset>* lines, std::size_t n,
                   std::vector<LineEntry<Offset>>& spare) {
  if (n < 64) {
    std::stable_sort(lines, lines + n, [](const auto& a, const auto& b) {
      return (a.hash & 0xFFFFFF) < (b.hash & 0xFFFFFF);
    });
    return;
  }
  spare.resize(n);
  constexpr std::size_t kDigits = 4096;
  std::array<std::size_t, kDigits> count;
  LineEntry<Offset>* from = lines;
  LineEntry<Offset>* to = spare.data();
  for (int shift : {0, 12}) {
    count.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
      ++count[(from[i].hash >> shift) & (kDigits - 1)];
    }
    std::size_t next = 0;
    for (std::size_t& c : count) {
      std::size_t here = c;
      c = next;
      next += here;
    }
    for (std::size_t i = 0; i < n; ++i) {
      to[count[(from[i].hash >> shift) & (kDigits - 1)]++] = from[i];
    }
    std::swap(from, to);
  }
  // Two passes: the lines are back where they started.
}

// Reads the score file in stretches, one thread each, and sorts its lines
// by the hash of their key, stable, so that each key's lines stay in file
// order. The reading says whether and where the file fails; the sort may
// follow on a thread of its own while the users go on.
template <class Offset>
class ScoreIndexing {
 public:
  ScoreIndexing(std::string_view data, TaskPool& pool, std::size_t threads,
                ScoreIndex<Offset>& index)
      : data_(data), pool_(pool), threads_(threads), index_(index) {}

  /// The lines of the file; returns what fails its reading, 0 if nothing.
  FailureCode readLines() {
    std::string_view data = data_;
    stretches_.resize(threads_);
    for (std::size_t i = 0; i < threads_; ++i) {
      std::size_t begin = 0;
      if (i > 0) {
        // Taken to begin after a line feed; the reading in order checks it.
        std::size_t lf = data.find('\n', data.size() / threads_ * i);
        begin = lf == std::string_view::npos ? data.size() : lf + 1;
        begin = std::max(begin, stretches_[i - 1].begin);
      }
      stretches_[i].begin = begin;
    }
    for (std::size_t i = 0; i < threads_; ++i) {
      stretches_[i].end =
          i + 1 < threads_ ? stretches_[i + 1].begin : data.size();
    }
    pool_.run(threads_,
              [&](std::size_t i) { readStretch(data, stretches_[i]); });
    // In file order: a stretch counts only from where the one before it
    // really ended; one that began elsewhere is read again, to the end.
    std::size_t used = threads_;
    for (std::size_t i = 1; i < threads_; ++i) {
      const Stretch<Offset>& before = stretches_[i - 1];
      if (before.failure != 0) {
        used = i;
        break;
      }
      if (before.stopped != stretches_[i].begin) {
        stretches_[i].begin = before.stopped;
        stretches_[i].end = data.size();
        readStretch(data, stretches_[i]);
        used = i + 1;
        break;
      }
    }
    stretches_.resize(used);
    return stretches_.back().failure;
  }

  /// REQUIRES: readLines() done. First by the top 8 bits of the hash, each
  /// stretch into its places; then each of those 256 runs by the rest.
  void sortLines() {
    constexpr std::size_t kRuns = 256;
    std::size_t count = 0;
    for (const Stretch<Offset>& stretch : stretches_) {
      count += stretch.lines.size();
    }
    std::vector<std::array<std::size_t, kRuns>> places(stretches_.size());
    pool_.run(stretches_.size(), [&](std::size_t s) {
      places[s].fill(0);
      for (const LineEntry<Offset>& line : stretches_[s].lines) {
        ++places[s][line.hash >> 24];
      }
    });
    std::array<std::size_t, kRuns + 1> runStart;
    std::size_t next = 0;
    for (std::size_t r = 0; r < kRuns; ++r) {
      runStart[r] = next;
      for (std::array<std::size_t, kRuns>& p : places) {
        std::size_t here = p[r];
        p[r] = next;
        next += here;
      }
    }
    runStart[kRuns] = next;
    LargeVector<LineEntry<Offset>>& lines = index_.lines;
    lines.resize(count);
    pool_.run(stretches_.size(), [&](std::size_t s) {
      std::array<std::size_t, kRuns>& at = places[s];
      for (const LineEntry<Offset>& line : stretches_[s].lines) {
        lines[at[line.hash >> 24]++] = line;
      }
      stretches_[s].lines = LargeVector<LineEntry<Offset>>();
    });
    // About eight lines a directory entry: a lookup reads a cache line or
    // two of the index.
    int bits = 8;
    while (bits < 24 && (std::size_t{1} << (bits + 3)) < count) {
      ++bits;
    }
    index_.bits = bits;
    LargeVector<Offset>& directory = index_.directory;
    directory.assign((std::size_t{1} << bits) + 1, static_cast<Offset>(count));
    const int shift = 32 - bits;
    const std::size_t perRun = std::size_t{1} << (bits - 8);
    // In rounds of runs, so that one thread's spare room serves many.
    constexpr std::size_t kRunsATask = 8;
    pool_.run(kRuns / kRunsATask, [&](std::size_t task) {
      std::vector<LineEntry<Offset>> spare;
      for (std::size_t r = task * kRunsATask; r < (task + 1) * kRunsATask;
           ++r) {
        std::size_t first = runStart[r];
        std::size_t last = runStart[r + 1];
        sortByLowBits(lines.data() + first, last - first, spare);
        std::size_t i = first;
        for (std::size_t slot = r * perRun; slot < (r + 1) * perRun; ++slot) {
          while (i < last && (lines[i].hash >> shift) < slot) {
            ++i;
          }
          directory[slot] = static_cast<Offset>(i);
        }
      }
    });
  }

 private:
  std::string_view data_;
  TaskPool& pool_;
  std::size_t threads_;
  ScoreIndex<Offset>& index_;
  std::vector<Stretch<Offset>> stretches_;
};

// Decisions of the age test by record date: the test depends on nothing
// else on one day, and most users share a few hundred dates.
class DateCache {
 public:
  static constexpr std::size_t kLongest = 15;

  /// Null when not known yet.
  const bool* find(std::string_view date) const {
    if (date.size() > kLongest) {
      return nullptr;
    }
    for (std::size_t at = slotOf(date);; at = (at + 1) % kSlots) {
      const Entry& e = entries_[at];
      if (e.length == kEmpty) {
        return nullptr;
      }
      if (e.length == date.size() &&
          (date.empty() ||
           std::memcmp(e.bytes, date.data(), date.size()) == 0)) {
        return &e.drops;
      }
    }
  }

  void add(std::string_view date, bool drops) {
    if (date.size() > kLongest || used_ * 2 >= kSlots) {
      return;
    }
    std::size_t at = slotOf(date);
    while (entries_[at].length != kEmpty) {
      at = (at + 1) % kSlots;
    }
    Entry& e = entries_[at];
    e.length = static_cast<std::uint8_t>(date.size());
    if (!date.empty()) {
      std::memcpy(e.bytes, date.data(), date.size());
    }
    e.drops = drops;
    ++used_;
  }

  void clear() {
    for (Entry& e : entries_) {
      e.length = kEmpty;
    }
    used_ = 0;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::uint8_t kEmpty = 0xFF;
  struct Entry {
    std::uint8_t length = kEmpty;
    bool drops = false;
    char bytes[kLongest] = {};
  };
  static std::size_t slotOf(std::string_view date) {
    return static_cast<std::size_t>(hashBytes(date) >> 52) % kSlots;
  }
  std::array<Entry, kSlots> entries_;
  std::size_t used_ = 0;
};

// Milliseconds of the monotonic clock at which the local date next changes.
std::int64_t nextMidnight(Clock& clock) {
  ClockReading now = clock.now();
  std::int64_t left =
      ((24 - now.hour) * 3600 - now.minute * 60 - now.second) * 1000LL -
      now.hundredths * 10LL;
  return clock.monotonicMilliseconds() + std::max<std::int64_t>(left, 1);
}

// Syncs the new files on a thread of its own while the run writes them, so
// that the disk (or the host beneath a virtual one) puts their bytes down
// while the run goes on and the sync before the renames finds little left.
class SyncBeside {
 public:
  static constexpr std::size_t kFiles = 2;
  /// Bytes written to a file between two syncs.
  static constexpr std::size_t kEvery = kSyncEvery;

  explicit SyncBeside(Runtime& rt) : rt_(rt) {}
  SyncBeside(const SyncBeside&) = delete;
  SyncBeside& operator=(const SyncBeside&) = delete;
  ~SyncBeside() { stop(); }

  /// Asks for a sync of file `which`, of the channel `file`; without a
  /// thread to run it, nothing is done and the sync before the renames does
  /// it all.
  void ask(std::size_t which, ChannelRecord& file) {
    if (!running_) {
      if (tried_) {
        return;
      }
      tried_ = true;
      running_ = thread_.start([this] { serve(); });
      if (!running_) {
        return;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_[which] = &file;
    }
    wake_.notify_one();
  }

  /// Notes `bytes` written to file `which`, of the channel `file`: starts
  /// their write-back, so that the sync before the renames finds little
  /// left to do, and asks for a sync every kEvery bytes. Called by one
  /// thread at a time.
  void wrote(std::size_t which, ChannelRecord& file, std::size_t bytes) {
    startWriteBack(rt_, file);
    sinceSync_[which] += bytes;
    if (sinceSync_[which] >= kEvery) {
      sinceSync_[which] = 0;
      ask(which, file);
    }
  }

  /// Waits for the sync under way and runs no more: before a file's
  /// channel closes, which keeps a sync's failure for the sync before the
  /// renames.
  void stop() {
    if (!running_) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    running_ = false;
  }

 private:
  void serve() {
    for (;;) {
      ChannelRecord* file = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] {
          return stopping_ || wanted_[0] != nullptr || wanted_[1] != nullptr;
        });
        if (stopping_) {
          return;
        }
        std::size_t which = wanted_[0] != nullptr ? 0 : 1;
        file = wanted_[which];
        wanted_[which] = nullptr;
      }
      syncBeside(rt_, *file);
    }
  }

  Runtime& rt_;
  TaskThread thread_;
  bool tried_ = false;
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  /// The files whose sync was asked for and not yet begun.
  std::array<ChannelRecord*, kFiles> wanted_ = {nullptr, nullptr};
  std::array<std::size_t, kFiles> sinceSync_ = {0, 0};
};

// Writes the new files' blocks on a thread of its own, in the order they
// are handed over, so that the run goes on while the system copies them;
// it starts each block's write-back and the syncs beside. After a write
// fails, the blocks of that file are kept, in order, for the run to write
// through its channel, where the failure is met and reported.
class WriterBeside {
 public:
  static constexpr std::size_t kFiles = SyncBeside::kFiles;
  /// Blocks handed over and not yet written, at most.
  static constexpr std::size_t kQueued = 4;

  /// Without `wanted` (a run on one core) the run writes its own blocks.
  WriterBeside(Runtime& rt, SyncBeside& syncs, bool wanted)
      : rt_(rt), syncs_(syncs), tried_(!wanted) {}
  WriterBeside(const WriterBeside&) = delete;
  WriterBeside& operator=(const WriterBeside&) = delete;
  ~WriterBeside() { stop(); }

  /// Starts the thread; false when the system gives none.
  bool start() {
    if (!running_ && !tried_) {
      tried_ = true;
      running_ = thread_.start([this] { serve(); });
    }
    return running_;
  }
  /// A write failed and what it kept waits to be taken.
  bool drainNeeded() const {
    return anyFailed_.load(std::memory_order_acquire);
  }

  /// Hands over `bytes` for file `which`, of the channel `file`; waits
  /// while many blocks are waiting. Leaves `bytes` empty, with room.
  void hand(std::size_t which, ChannelRecord& file, std::string& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kQueued; });
    Block& block = queue_.emplace_back();
    block.which = which;
    block.file = &file;
    block.bytes.swap(bytes);
    if (!free_.empty()) {
      bytes.swap(free_.back());
      free_.pop_back();
    }
    bytes.clear();
    changed_.notify_all();
  }

  /// Waits until every block handed over is written or kept; true when a
  /// write failed.
  bool drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return failed_[0] || failed_[1];
  }

  /// REQUIRES: drain() done. The bytes of file `which` that no write took;
  /// afterwards none are kept.
  std::string takeUnwritten(std::size_t which) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_[which] = false;
    anyFailed_ = failed_[0] || failed_[1];
    std::string rest;
    rest.swap(unwritten_[which]);
    return rest;
  }

  void stop() {
    if (!running_) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    running_ = false;
  }

 private:
  struct Block {
    std::size_t which = 0;
    ChannelRecord* file = nullptr;
    std::string bytes;
  };

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;  // stopping, with nothing left
      }
      Block block = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      bool keep = failed_[block.which];
      lock.unlock();
      std::size_t done = 0;
      if (!keep) {
        done = writeBeside(rt_, *block.file, block.bytes.data(),
                           block.bytes.size());
        keep = done < block.bytes.size();
        if (!keep) {
          syncs_.wrote(block.which, *block.file, block.bytes.size());
        }
      }
      lock.lock();
      if (keep) {
        failed_[block.which] = true;
        unwritten_[block.which].append(block.bytes, done);
        anyFailed_ = true;
      }
      block.bytes.clear();
      if (free_.size() < kQueued) {
        free_.push_back(std::move(block.bytes));
      }
      busy_ = false;
      changed_.notify_all();
    }
  }

  Runtime& rt_;
  SyncBeside& syncs_;
  TaskThread thread_;
  bool tried_ = false;
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> queue_;
  std::vector<std::string> free_;  ///< written blocks' room, to fill again
  bool busy_ = false;
  bool stopping_ = false;
  /// A write failed: the file's blocks are kept from then on.
  std::array<bool, kFiles> failed_ = {false, false};
  std::array<std::string, kFiles> unwritten_;
  std::atomic<bool> anyFailed_{false};
};

// Bytes for one new file, handed over in large blocks: by the run itself
// at first, and once the file is large, by the writer beside.
struct OutBlock {
  /// Bytes written by the run before the writer beside takes over: a small
  /// run keeps every write on its own thread.
  static constexpr std::size_t kBesideFrom = SyncBeside::kEvery;

  int channel;
  std::size_t which;  ///< the file's number for the syncs and writes beside
  SyncBeside& syncs;
  WriterBeside& writer;
  std::string bytes;
  std::string spare;  ///< the other buffer: one is filled while one is written
  std::size_t written = 0;
  bool beside = false;  ///< the writer beside has taken over

  void append(std::string_view more) { bytes.append(more); }
  void flushIfFull(Runtime& rt) {
    if (bytes.size() >= kOutBlock) {
      flush(rt);
    }
  }
  void flush(Runtime& rt) {
    if (bytes.empty()) {
      return;
    }
    if (!beside && written >= kBesideFrom && writer.start()) {
      // What the channel holds goes first.
      setWriteBlockSize(rt, channel, kOutBlock);
      beside = true;
    }
    if (beside) {
      settle(rt, false);
      writer.hand(which, channelForBeside(rt, channel), bytes);
      return;
    }
    // Emptied first, so that bytes a failing write could not take are
    // never handed over twice.
    spare.clear();
    spare.swap(bytes);
    writeBytes(rt, channel, spare);
    written += spare.size();
    syncs.wrote(which, channelForBeside(rt, channel), spare.size());
  }
  /// Hands over a large block of its own as it stands, after those before.
  void flushWith(Runtime& rt, std::string& more) {
    if (!beside || more.size() < kOutBlock / 8) {
      append(more);
      flushIfFull(rt);
      return;
    }
    flush(rt);
    settle(rt, false);
    writer.hand(which, channelForBeside(rt, channel), more);
  }
  /// When a write beside failed (or, with `all`, whenever), waits for the
  /// writer and writes what it kept through the channel, where the failure
  /// strikes as it would have there.
  void settle(Runtime& rt, bool all) {
    if (!beside || (!all && !writer.drainNeeded())) {
      return;
    }
    if (writer.drain()) {
      std::string rest = writer.takeUnwritten(which);
      if (!rest.empty()) {
        writeBytes(rt, channel, rest);
      }
    }
  }
};

struct GatherScratch {
  ScannedField key;
  ScannedField value;
  std::string keyBytes;
  std::string valueBytes;
  std::string quoted;
  std::string upper;
};

// The lines whose key has the hash of an upper-cased key, marked as in the
// index, in file order; each is fetched, to be read soon.
template <class Offset>
void findLines(const ScoreIndex<Offset>& index, std::string_view data,
               std::string_view upperKey, std::vector<std::size_t>& found) {
  found.clear();
  if (index.directory.empty()) {
    return;
  }
  std::uint32_t hash = keyHash(upperKey);
  std::size_t slot = hash >> (32 - index.bits);
  std::size_t first = index.directory[slot];
  std::size_t last = index.directory[slot + 1];
  constexpr Offset kPlain = LineEntry<Offset>::kPlain;
  for (std::size_t i = first; i < last && index.lines[i].hash <= hash; ++i) {
    if (index.lines[i].hash == hash) {
      __builtin_prefetch(data.data() + (index.lines[i].start & ~kPlain));
      found.push_back(static_cast<std::size_t>(index.lines[i].start));
    }
  }
}

// Appends the lines `found` whose key is `upperKey` to `out` as the line
// write gives them; returns how many.
template <class Offset>
std::size_t emitLines(std::string_view data, std::string_view upperKey,
                      const std::vector<std::size_t>& found, std::string& out,
                      GatherScratch& scratch) {
  constexpr Offset kPlain = LineEntry<Offset>::kPlain;
  ScannedField& key = scratch.key;
  ScannedField& value = scratch.value;
  std::size_t lines = 0;
  for (std::size_t marked : found) {
    std::size_t start = marked & ~static_cast<std::size_t>(kPlain);
    if ((marked & kPlain) != 0) {
      // Its key runs to the first comma, and the line to the first LF.
      const char* line = data.data() + start;
      const char* end = data.data() + data.size();
      auto comma = static_cast<const char*>(
          std::memchr(line, ',', static_cast<std::size_t>(end - line)));
      upperCaseInto(
          scratch.upper,
          std::string_view(line, static_cast<std::size_t>(comma - line)));
      if (scratch.upper != upperKey) {
        continue;  // another key of the same hash
      }
      ++lines;
      auto lf = static_cast<const char*>(
          std::memchr(comma, '\n', static_cast<std::size_t>(end - comma)));
      out.append(line, static_cast<std::size_t>(lf + 1 - line));
      continue;
    }
    bool touched = false;
    scanField(data, start, &key, &scratch.keyBytes, &touched);
    upperCaseInto(scratch.upper, key.value);
    if (scratch.upper != upperKey) {
      continue;  // another key of the same hash
    }
    ++lines;
    scanField(data, key.next, &value, &scratch.valueBytes, &touched);
    if (key.verbatim && key.ended == ',' && value.verbatim &&
        value.ended == '\r') {
      out.append(data.substr(start, value.next - start));
    } else {
      out.append(writtenValue(key.value, key.bare, scratch.quoted));
      out += ',';
      out.append(writtenValue(value.value, value.bare, scratch.quoted));
      out.append("\r\n");
    }
  }
  return lines;
}

// Appends the score lines of score keys to `out`, one key after another:
// `keyOf(i)` gives key i of `count`, and `afterEach()` runs after each
// key's lines. The lines of the next key are fetched while those of this
// one are copied, for they lie all over the file. Returns how many.
template <class Offset, class KeyOf, class AfterEach>
std::size_t gatherKeys(const ScoreIndex<Offset>& index, std::string_view data,
                       std::size_t count, KeyOf keyOf, std::string& out,
                       AfterEach afterEach) {
  GatherScratch scratch;
  std::array<std::string, 2> keys;
  std::array<std::vector<std::size_t>, 2> found;
  std::size_t lines = 0;
  if (count > 0) {
    upperCaseInto(keys[0], keyOf(0));
    findLines(index, data, keys[0], found[0]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t now = i & 1;
    std::size_t next = now ^ 1;
    if (i + 1 < count) {
      upperCaseInto(keys[next], keyOf(i + 1));
      findLines(index, data, keys[next], found[next]);
    }
    lines += emitLines<Offset>(data, keys[now], found[now], out, scratch);
    afterEach();
  }
  return lines;
}

template <class KeyOf, class AfterEach>
std::size_t gatherKeys(const ScoreSource& scores, std::size_t count,
                       KeyOf keyOf, std::string& out, AfterEach afterEach) {
  return scores.isWide ? gatherKeys(scores.wide, scores.bytes, count, keyOf,
                                    out, afterEach)
                       : gatherKeys(scores.narrow, scores.bytes, count, keyOf,
                                    out, afterEach);
}

// Appends the score lines of one score key to `out`; returns how many.
std::size_t gatherGroup(const ScoreSource& scores, std::string_view scoreKey,
                        std::string& out) {
  return gatherKeys(
      scores, 1, [scoreKey](std::size_t) { return scoreKey; }, out, [] {});
}

// Carried users waiting for their score lines, and the lines gathered.
struct GatherBatch {
  std::string keys;               ///< their score keys, end to end
  std::vector<std::size_t> ends;  ///< where each key ends in `keys`
  std::vector<std::string> out;   ///< by worker, in the users' order
  std::vector<std::uint64_t> lines;

  void clear() {
    keys.clear();
    ends.clear();
    out.clear();
    lines.clear();
  }
  std::string_view keyOf(std::size_t u) const {
    std::size_t from = u == 0 ? 0 : ends[u - 1];
    return std::string_view(keys).substr(from, ends[u] - from);
  }
};

// Gathers the lines of a batch's users, each of `workers` threads taking a
// run of them.
void gatherInto(const ScoreSource& scores, GatherBatch& batch, TaskPool& pool,
                std::size_t workers) {
  std::size_t users = batch.ends.size();
  batch.out.assign(workers, std::string());
  batch.lines.assign(workers, 0);
  pool.run(workers, [&](std::size_t w) {
    std::size_t first = users * w / workers;
    std::size_t last = users * (w + 1) / workers;
    batch.lines[w] = gatherKeys(
        scores, last - first,
        [&](std::size_t i) { return batch.keyOf(first + i); }, batch.out[w],
        [] {});
  });
}

// The user file's fields in view read ahead on other threads, a stretch
// each, one region of the window while the run goes through the one before.
// A stretch starts after a line end and may begin inside a record or a
// quoted value; a field it read counts only where the reading in order
// comes to the same start, and then it is what that reading would give.
// Where each stretch's records begin is handed on from stretch to stretch,
// so that whole records come ready: their three fields the run looks at and
// the bytes they are written back as. The threads stay for the whole run: a
// region is read in a few milliseconds, less than starting them would cost.
class FieldsAhead {
 public:
  /// A record read ahead whose 15 fields are all slices of the data within
  /// the length limit.
  struct Record {
    std::uint32_t from;  ///< where it starts
    std::uint32_t next;  ///< where it ends
    std::uint32_t name;  ///< field 1
    std::uint32_t nameSize;
    std::uint32_t key;  ///< field 2
    std::uint32_t keySize;
    std::uint32_t date;  ///< field 6
    std::uint32_t dateSize;
    /// Where its bytes as written back stand among those of its stretch;
    /// kRaw when they are its own bytes.
    std::uint32_t written;
    std::uint32_t writtenSize;
  };
  static constexpr std::uint32_t kRaw = ~std::uint32_t{0};

  /// Bytes read ahead at once: each field read ahead costs 28 bytes.
  static constexpr std::size_t kRegion = kReadAheadRegion;

  FieldsAhead() = default;
  FieldsAhead(const FieldsAhead&) = delete;
  FieldsAhead& operator=(const FieldsAhead&) = delete;

  ~FieldsAhead() {
    try {
      forget();
    } catch (const std::bad_alloc&) {  // NOLINT: nothing is left to read
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    started_.notify_all();
    for (TaskThread& thread : threads_) {
      thread.join();
    }
  }

  /// Makes the fields of the region from `from` in `data` (a record's
  /// start) readable, from the region read beside when it holds `from`, and
  /// starts on the region after it. The readers are `threads` less the
  /// run's own, on stretches of at least `2^shortest` bytes; where that is
  /// too little for one, nothing is read ahead.
  void readAhead(std::string_view data, std::size_t from, std::size_t threads,
                 int shortest) {
    resetCursors();
    current_ = nullptr;
    Region* ready = pending_;
    if (ready != nullptr) {
      waitForJob();
      pending_ = nullptr;
      if (ready->from > from || from >= ready->end()) {
        ready = nullptr;
      }
    }
    if (ready == nullptr) {
      ready = &regions_[0];
      if (!setUp(*ready, data, from, nullptr, threads, shortest)) {
        return;
      }
      launch(*ready);
      waitForJob();
    }
    current_ = ready;
    Region& next = ready == &regions_[0] ? regions_[1] : regions_[0];
    if (ready->end() < data.size() &&
        setUp(next, data, ready->end(), ready, threads, shortest)) {
      launch(next);
      pending_ = &next;
    }
  }

  /// Waits for the region read beside and forgets every region: before the
  /// bytes in view move.
  void forget() {
    resetCursors();
    current_ = nullptr;
    if (pending_ != nullptr) {
      pending_ = nullptr;
      waitForJob();
    }
  }

  /// Where the fields read ahead end.
  std::size_t end() const { return current_ == nullptr ? 0 : current_->end(); }

  /// The field that starts at `from`, when it was read ahead; `from` only
  /// grows between calls.
  bool take(std::size_t from, ScannedField* field) {
    const Ahead* a =
        current_ == nullptr ? nullptr : fields_.seek(current_->stretches, from);
    if (a == nullptr || a->gathered) {
      return false;
    }
    field->value = current_->data.substr(a->value, a->size);
    field->next = a->next;
    field->collected = a->collected;
    field->bare = a->bare;
    field->verbatim = a->verbatim;
    field->ended = a->ended;
    return true;
  }

  /// The record that starts at `from`, when it was read ahead whole; `from`
  /// only grows between calls.
  const Record* takeRecord(std::size_t from) {
    return current_ == nullptr ? nullptr
                               : records_.seek(current_->records, from);
  }

  /// REQUIRES: `r` came from the last takeRecord(). Its bytes as written.
  std::string_view bytesOf(const Record& r) const {
    if (r.written == kRaw) {
      return current_->data.substr(r.from, r.next - r.from);
    }
    return std::string_view(current_->written[records_.stretch])
        .substr(r.written, r.writtenSize);
  }

 private:
  struct Ahead {
    std::uint32_t from;
    std::uint32_t next;
    std::uint32_t value;
    std::uint32_t size;
    std::uint32_t collected;
    bool bare;
    bool verbatim;
    char ended;
    bool gathered;  ///< its value is in no slice of the data: read again
  };

  static constexpr std::uint64_t kWaiting = ~std::uint64_t{0};
  static constexpr std::uint64_t kLost = kWaiting - 1;

  struct Region {
    std::string_view data;
    std::size_t from = 0;
    std::size_t size = 0;
    /// The region just before, whose last stretch hands on to this one's
    /// first; none when the first starts at a record.
    const Region* before = nullptr;
    std::vector<std::vector<Ahead>> stretches;
    std::vector<std::vector<Record>> records;
    std::vector<std::string> written;  ///< by stretch: records written anew
    /// By stretch: where the next stretch's first record begins (its offset
    /// above 8 bits, and the field of its record below), or kLost.
    std::unique_ptr<std::atomic<std::uint64_t>[]> handedOn;
    std::size_t handedOnSize = 0;

    std::size_t end() const { return from + size; }
  };

  // A place in a region's stretches of entries, which only moves on.
  template <class Entry>
  struct Cursor {
    std::size_t stretch = 0;
    std::size_t index = 0;

    /// The entry that starts at `from`, or null; `from` only grows.
    const Entry* seek(const std::vector<std::vector<Entry>>& stretches,
                      std::size_t from) {
      while (stretch < stretches.size()) {
        const std::vector<Entry>& s = stretches[stretch];
        while (index < s.size() && s[index].from < from) {
          ++index;
        }
        if (index == s.size()) {
          ++stretch;
          index = 0;
          continue;
        }
        return s[index].from == from ? &s[index] : nullptr;
      }
      return nullptr;
    }
  };

  void resetCursors() {
    fields_ = {};
    records_ = {};
  }

  // False when the region is too short, or there is no reader, for one
  // stretch.
  bool setUp(Region& region, std::string_view data, std::size_t from,
             const Region* before, std::size_t threads, int shortest) {
    region.data = data;
    region.from = from;
    region.before = before;
    region.size = std::min(data.size() - from, kRegion);
    std::size_t n = std::min(threads - 1, region.size >> shortest);
    while (threads_.size() < n) {
      TaskThread thread;
      if (!thread.start([this, i = threads_.size()] { serve(i); })) {
        n = threads_.size();  // as many stretches as there are readers
        break;
      }
      threads_.push_back(std::move(thread));
    }
    if (n == 0) {
      region.stretches.clear();
      region.records.clear();
      return false;
    }
    region.stretches.resize(n);
    region.records.resize(n);
    region.written.resize(n);
    if (region.handedOnSize < n) {
      region.handedOn = std::make_unique<std::atomic<std::uint64_t>[]>(n);
      region.handedOnSize = n;
    }
    for (std::size_t i = 0; i < n; ++i) {
      region.handedOn[i].store(kWaiting, std::memory_order_relaxed);
    }
    return true;
  }

  void launch(Region& region) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &region;
      working_ = threads_.size();
      ++jobNumber_;
    }
    started_.notify_all();
  }

  void waitForJob() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return working_ == 0; });
    if (outOfMemory_) {
      outOfMemory_ = false;
      current_ = nullptr;
      pending_ = nullptr;
      throw std::bad_alloc();
    }
  }

  void serve(std::size_t i) {
    std::uint64_t seen = 0;
    for (;;) {
      Region* region = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [&] { return stopping_ || jobNumber_ != seen; });
        if (stopping_) {
          return;
        }
        seen = jobNumber_;
        region = job_;
      }
      bool failed = false;
      if (i < region->stretches.size()) {
        try {
          readStretch(*region, i);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      outOfMemory_ = outOfMemory_ || failed;
      if (--working_ == 0) {
        finished_.notify_one();
      }
    }
  }

  void readStretch(Region& region, std::size_t i) {
    try {
      // Filled here and put back after: the stretches' vectors lie side by
      // side, and filling them in place would share their cache lines
      // between the readers.
      std::vector<Ahead> fields;
      std::vector<Record> records;
      std::string written;
      fields.swap(region.stretches[i]);
      records.swap(region.records[i]);
      written.swap(region.written[i]);
      struct PutBack {
        Region& region;
        std::size_t i;
        std::vector<Ahead>& fields;
        std::vector<Record>& records;
        std::string& written;
        ~PutBack() {
          fields.swap(region.stretches[i]);
          records.swap(region.records[i]);
          written.swap(region.written[i]);
        }
      } putBack{region, i, fields, records, written};
      readFields(region, i, fields);
      buildRecords(region, i, fields, records, written);
    } catch (...) {
      // The stretches after this one wait for it.
      if (region.handedOn[i].load(std::memory_order_relaxed) == kWaiting) {
        handOnValue(region, i, kLost);
      }
      throw;
    }
  }

  static bool startsAtRecord(const Region& region, std::size_t i) {
    return i == 0 && region.before == nullptr;
  }

  void readFields(const Region& region, std::size_t i,
                  std::vector<Ahead>& out) {
    out.clear();
    const std::string_view data = region.data;
    const std::size_t n = region.stretches.size();
    std::size_t end = region.from + region.size * (i + 1) / n;
    std::size_t at = region.from + region.size * i / n;
    if (!startsAtRecord(region, i)) {
      // From the byte before: a field may start right where the stretch
      // does.
      const void* lf = std::memchr(data.data() + at - 1, '\n', end - at + 1);
      if (lf == nullptr) {
        return;
      }
      at =
          static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) +
          1;
    }
    std::string scratch;
    ScannedField field;
    auto first = reinterpret_cast<std::uintptr_t>(data.data());
    while (at < end) {
      bool touched = false;
      if (!scanField(data, at, &field, &scratch, &touched) || touched) {
        break;
      }
      auto value = reinterpret_cast<std::uintptr_t>(field.value.data());
      // A value gathered in the scratch is read again in order; it is
      // noted all the same, so that the fields stay end to end.
      bool gathered =
          value < first || value + field.value.size() > first + data.size();
      out.push_back({static_cast<std::uint32_t>(at),
                     static_cast<std::uint32_t>(field.next),
                     gathered ? 0 : static_cast<std::uint32_t>(value - first),
                     static_cast<std::uint32_t>(field.value.size()),
                     static_cast<std::uint32_t>(field.collected), field.bare,
                     field.verbatim, field.ended, gathered});
      at = field.next;
    }
  }

  // The records whose 15 fields all lie in stretch `i`. Where its records
  // begin follows from where the stretch before left off.
  void buildRecords(Region& region, std::size_t i,
                    const std::vector<Ahead>& fields, std::vector<Record>& out,
                    std::string& written) {
    out.clear();
    written.clear();
    std::size_t first = 0;  // the entry a record begins at
    if (startsAtRecord(region, i)) {
      handOn(region, i, fields, fields.size() % kUserFields);
    } else {
      // Where the record left open before continues, and with which field.
      std::uint64_t left =
          i > 0 ? waitFor(region, i - 1)
                : waitFor(*region.before, region.before->stretches.size() - 1);
      std::size_t index = left & 0xFF;
      std::size_t j =
          left == kLost
              ? fields.size()
              : meetFields(region, fields, static_cast<std::size_t>(left >> 8),
                           &index);
      if (j == fields.size()) {
        handOnValue(region, i, kLost);
        return;
      }
      std::size_t need = (kUserFields - index) % kUserFields;
      if (fields.size() - j < need) {
        handOn(region, i, fields, index + (fields.size() - j));
        return;
      }
      first = j + need;
      handOn(region, i, fields, (fields.size() - first) % kUserFields);
    }
    std::string scratch;
    for (; first + kUserFields <= fields.size(); first += kUserFields) {
      const Ahead* a = &fields[first];
      bool whole = true;
      bool raw = true;
      for (std::size_t f = 0; f < kUserFields; ++f) {
        whole = whole && !a[f].gathered && a[f].collected <= kMaxFieldLength;
        raw = raw && a[f].verbatim && a[f].ended == '\r';
      }
      if (!whole) {
        continue;
      }
      Record r{a[0].from,  a[kUserFields - 1].next,
               a[0].value, a[0].size,
               a[1].value, a[1].size,
               a[5].value, a[5].size,
               kRaw,       0};
      if (!raw) {
        // Written field by field, as the fields read in order would be.
        r.written = static_cast<std::uint32_t>(written.size());
        for (std::size_t f = 0; f < kUserFields; ++f) {
          std::string_view value = region.data.substr(a[f].value, a[f].size);
          written.append(writtenValue(value, a[f].bare, scratch));
          written.append("\r\n");
        }
        r.writtenSize = static_cast<std::uint32_t>(written.size() - r.written);
      }
      out.push_back(r);
    }
  }

  // The entry of a stretch's `fields` that the reading in order, at field
  // `*index` of a record at `from`, comes to: the stretch began at a line end
  // that lies after `from` (the fields between end in commas), or inside a
  // field. Reads the fields from `from` until one starts where an entry
  // does; the stretch's size when none does soon.
  static std::size_t meetFields(const Region& region,
                                const std::vector<Ahead>& fields,
                                std::size_t from, std::size_t* index) {
    std::string scratch;
    ScannedField field;
    for (int n = 0; n < 64 && !fields.empty() && from <= fields.back().from;
         ++n) {
      auto it = std::lower_bound(
          fields.begin(), fields.end(), from,
          [](const Ahead& a, std::size_t at) { return a.from < at; });
      if (it->from == from) {
        return static_cast<std::size_t>(it - fields.begin());
      }
      bool touched = false;
      if (!scanField(region.data, from, &field, &scratch, &touched) ||
          touched) {
        break;
      }
      from = field.next;
      *index = (*index + 1) % kUserFields;
    }
    return fields.size();
  }

  // Hands on where the next stretch's first record begins: the field after
  // the last of stretch `i`'s `fields`, which is field `index` of its record.
  static void handOn(Region& region, std::size_t i,
                     const std::vector<Ahead>& fields, std::size_t index) {
    std::uint64_t next = kLost;
    if (!fields.empty()) {
      next = fields.back().next;
    } else if (startsAtRecord(region, i)) {
      next = region.from;
      index = 0;
    }
    handOnValue(region, i, next == kLost ? kLost : (next << 8) | index);
  }

  static std::uint64_t waitFor(const Region& region, std::size_t i) {
    region.handedOn[i].wait(kWaiting, std::memory_order_acquire);
    return region.handedOn[i].load(std::memory_order_acquire);
  }

  static void handOnValue(Region& region, std::size_t i, std::uint64_t value) {
    region.handedOn[i].store(value, std::memory_order_release);
    region.handedOn[i].notify_one();
  }

  std::array<Region, 2> regions_;
  Region* current_ = nullptr;  ///< the region being read in order
  Region* pending_ = nullptr;  ///< the region being read beside
  Cursor<Ahead> fields_;
  Cursor<Record> records_;

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  Region* job_ = nullptr;
  std::uint64_t jobNumber_ = 0;
  std::size_t working_ = 0;
  bool stopping_ = false;
  bool outOfMemory_ = false;
  std::vector<TaskThread> threads_;
};

class FastLoop {
 public:
  /// On `threads` threads in all, split as `tuning` says.
  FastLoop(Runtime& rt, RecordLoopChoice& choice, std::size_t threads,
           const FastLoopTuning& tuning)
      : tuning_(tuning),
        rt_(rt),
        choice_(choice),
        pool_(poolSize(threads, tuning)),
        syncs_(rt),
        writer_(rt, syncs_, threads > 1),
        users_(rt),
        threads_(threads) {
    newUsers_.bytes.reserve(kOutBlock + 4096);
    newUsers_.spare.reserve(kOutBlock + 4096);
  }

  ~FastLoop() {
    writer_.stop();
    syncs_.stop();
    stopGathers();
    if (sorter_.joinable()) {
      sorter_.join();
    }
  }

  /// True when the loop went to the end; false when the plain loop is to
  /// go on from the record at which the channel now stands.
  bool run() {
    try {
      loop();
      printHeldLines(rt_);
    } catch (...) {
      printHeldLines(rt_);
      // Whatever was written before the failure reaches the files, as each
      // line reached its channel before.
      if (findChannel(rt_, kNewScoreChannel) != nullptr) {
        gatherPending();
      }
      flushOpen(newUsers_);
      flushOpen(newScores_);
      throw;
    }
    gatherPending();
    newUsers_.flush(rt_);
    newScores_.flush(rt_);
    newUsers_.settle(rt_, true);
    newScores_.settle(rt_, true);
    writer_.stop();
    syncs_.stop();
    if (handOverAt_ == kNotHandedOver) {
      return true;
    }
    // The plain loop opens the score files per user, and writes the blocks
    // of its own size.
    closeChannels(rt_, {kScoreChannel, kNewScoreChannel});
    setWriteBlockSize(rt_, kNewUserChannel, kWriteBlockSize);
    rt_.position = runAt(6);
    restartReading(rt_, kUserChannel, handOverAt_);
    return false;
  }

 private:
  /// What readRecord returns for a record too long for the window.
  static constexpr std::size_t kRecordTooLong = ~std::size_t{0};

  // The cores left beside the run and, where they have their own, its
  // readers.
  static std::size_t poolSize(std::size_t threads,
                              const FastLoopTuning& tuning) {
    std::size_t readers =
        tuning.readersApart ? std::min(threads - 1, tuning.readers) : 0;
    return std::max<std::size_t>(threads - 1 - readers, threads > 1 ? 1 : 0);
  }
  /// handOverAt_ while the loop has not handed over.
  static constexpr std::uint64_t kNotHandedOver = ~std::uint64_t{0};
  void flushOpen(OutBlock& out) {
    if (findChannel(rt_, out.channel) != nullptr) {
      out.flush(rt_);
      out.settle(rt_, true);
    } else {
      out.bytes.clear();
    }
  }

  void loop() {
    setWriteBlockSize(rt_, kNewUserChannel, kOutBlock);
    midnight_ = nextMidnight(rt_.platform.clock);
    std::size_t at = 0;
    moreUsers(&at);
    std::array<ScannedField, kUserFields> fields;
    std::uint32_t sinceClock = 0;
    for (;;) {
      statementCheck(rt_, runAt(6));
      if (at >= ahead_.end()) {
        readAhead(at);
      }
      if (++sinceClock == 256) {
        sinceClock = 0;
        if (rt_.platform.clock.monotonicMilliseconds() >= midnight_) {
          dates_.clear();
          midnight_ = nextMidnight(rt_.platform.clock);
        }
      }
      std::string_view name;
      std::string_view key;
      std::string_view date;
      std::size_t end = 0;
      // A record read ahead whole is written as it stands.
      const FieldsAhead::Record* whole = ahead_.takeRecord(at);
      if (whole != nullptr) {
        std::string_view data = users_.view();
        name = data.substr(whole->name, whole->nameSize);
        key = data.substr(whole->key, whole->keySize);
        date = data.substr(whole->date, whole->dateSize);
        end = whole->next;
      } else {
        end = readRecord(&at, fields);
        if (end == kRecordTooLong) {
          handOverAt_ = users_.base() + at;
          return;
        }
        name = fields[0].value;
        key = fields[1].value;
        date = fields[5].value;
      }
      countUserRead(rt_);
      bool drops;
      if (const bool* known = dates_.find(date)) {
        drops = *known;
      } else {
        AgeValues age = ageValuesOfUser(rt_, name, date);
        drops = ageTestDrops(rt_, age);
        dates_.add(date, drops);
      }
      if (!drops) {
        countUserKept(rt_);
        reportCarriedUser(rt_, name, StatementPassing::noted);
        if (whole != nullptr) {
          newUsers_.append(ahead_.bytesOf(*whole));
        } else {
          writeUser(fields, users_.view().substr(at, end - at));
        }
        newUsers_.flushIfFull(rt_);
        rt_.position = runAt(41);
        copyScores(key);
        if (choice_.scoresPerUser) {
          // The plain loop goes on from the next user, if there is one.
          at = end;
          if (at == users_.view().size() && !moreUsers(&at)) {
            break;
          }
          handOverAt_ = users_.base() + at;
          return;
        }
      } else {
        countUserDropped(rt_);
        reportDroppedUser(rt_, name, date, StatementPassing::noted);
      }
      rt_.position = runAt(48);
      at = end;
      if (at == users_.view().size() && !moreUsers(&at)) {
        break;
      }
    }
  }

  // Reads the next 15 fields from `*at`, reading more of the file while a
  // field could still change; raises where the field read would. Returns
  // where the record ends.
  std::size_t readRecord(std::size_t* at,
                         std::array<ScannedField, kUserFields>& fields) {
    for (;;) {
      std::string_view data = users_.view();
      bool touched = false;
      std::size_t next = *at;
      for (int i = 0; i < kUserFields; ++i) {
        auto index = static_cast<std::size_t>(i);
        bool found = ahead_.take(next, &fields[index]) ||
                     scanField(data, next, &fields[index],
                               &fieldScratch_[index], &touched);
        // More data can only lengthen a field, so an over-long one fails
        // however the file goes on.
        if (found && fields[index].collected > kMaxFieldLength) {
          rt_.position = runAt(static_cast<std::uint16_t>(6 + i));
          raiseFailure(5);
        }
        if (touched && !users_.complete()) {
          break;
        }
        if (!found) {
          rt_.position = runAt(static_cast<std::uint16_t>(6 + i));
          raiseReadPastEnd(rt_, kUserChannel);
        }
        next = fields[index].next;
      }
      if (!touched || users_.complete()) {
        return next;
      }
      if (users_.full()) {
        return kRecordTooLong;
      }
      rt_.position = runAt(6);
      moreUsers(at);
    }
  }

  bool moreUsers(std::size_t* at) {
    ahead_.forget();  // its readers read the bytes in view
    bool more = users_.more(at);
    readAhead(*at);
    return more;
  }

  void readAhead(std::size_t at) {
    ahead_.readAhead(users_.view(), at, std::min(threads_, tuning_.readers + 1),
                     tuning_.shortestStretchLog2);
  }

  void writeUser(const std::array<ScannedField, kUserFields>& fields,
                 std::string_view raw) {
    bool verbatim = true;
    for (const ScannedField& f : fields) {
      verbatim = verbatim && f.verbatim && f.ended == '\r';
    }
    if (verbatim) {
      newUsers_.append(raw);
      return;
    }
    for (const ScannedField& f : fields) {
      newUsers_.append(writtenValue(f.value, f.bare, valueScratch_));
      newUsers_.append("\r\n");
    }
  }

  void openScores() {
    rt_.position = scoreAt(1);
    openChannel(rt_, "score.suc", kScoreChannel, ChannelMode::reading);
    WholeRead read =
        readWholeChannel(rt_, kScoreChannel, pool_, threads_, &scores_.bytes);
    bool cut = read.marker != std::string_view::npos;
    if (cut) {
      scores_.bytes.resize(read.marker);
    } else {
      cut = cutAtMarker(scores_.bytes, read.searched);
    }
    bool failed = read.failed && !cut;  // the data may end before that read
    indexScores();
    // An over-long field strikes before the reading gets that far.
    if (failed && scores_.failure != 5) {
      // The read failed where the file gave no more: the lines before it
      // are whole, and the read after them fails.
      scoreReadFailed_ = true;
      scores_.failure = 75;  // raised as that read's failure
    }
    rt_.position = scoreAt(2);
    openChannel(rt_, "Score.vlm", kNewScoreChannel, ChannelMode::appending);
    setWriteBlockSize(rt_, kNewScoreChannel, kOutBlock);
    newScores_.bytes.reserve(kOutBlock + 4096);
    newScores_.spare.reserve(kOutBlock + 4096);
    scoresOpen_ = true;
  }

  void indexScores() {
    std::size_t threads = threads_;
    if (tuning_.scoreBytesPerIndexer != 0) {
      threads = std::clamp<std::size_t>(
          scores_.bytes.size() / tuning_.scoreBytesPerIndexer, 1, threads);
    }
    std::string_view data = scores_.bytes;
    if (data.size() > 0xFFFFFFFFu) {
      scores_.isWide = true;
      ScoreIndexing<std::uint64_t> wide(data, pool_, threads, scores_.wide);
      scores_.failure = wide.readLines();
      wide.sortLines();
      return;
    }
    indexing_ = std::make_unique<ScoreIndexing<std::uint32_t>>(
        data, pool_, threads, scores_.narrow);
    scores_.failure = indexing_->readLines();
    if (threads == 1 || scores_.failure != 0) {
      indexing_->sortLines();
      return;
    }
    // Nothing needs the sorted lines before the first gathering.
    sorted_ = false;
    auto sort = [this] {
      try {
        indexing_->sortLines();
      } catch (const std::bad_alloc&) {
        sortFailed_ = true;
      }
      sorted_ = true;
    };
    if (!sorter_.start(sort)) {
      sort();
    }
  }

  void waitForIndex() {
    if (sorter_.joinable()) {
      sorter_.join();
    }
    indexing_.reset();
    if (sortFailed_) {
      throw std::bad_alloc();
    }
  }

  void copyScores(std::string_view scoreKey) {
    if (!scoresOpen_) {
      try {
        openScores();
      } catch (const std::bad_alloc&) {
        copyScoresPerUser(scoreKey);
        return;
      }
    }
    rt_.position = scoreAt(3);
    if (scores_.failure == 0) {
      // Nothing can fail here any more: the lines are gathered later, many
      // users at once.
      pending_.keys.append(scoreKey);
      pending_.ends.push_back(pending_.keys.size());
      // Gathered once the index is sorted: the users go on meanwhile, their
      // keys waiting in batches.
      if (pending_.ends.size() >= tuning_.gatherBatch) {
        if (sorted_) {
          launchGather();
        } else {
          parked_.emplace_back();
          std::swap(parked_.back(), pending_);
        }
      } else if ((pending_.ends.size() & 1023) == 0 &&
                 waitingCount_.load(std::memory_order_relaxed) > 0) {
        collectGathered(false);
      }
      return;
    }
    // The sort may still be going on beside: the file's reading failed
    // after its lines were read.
    waitForIndex();
    rt_.position = scoreAt(4);
    rt_.counts.scoreLinesCarried +=
        gatherGroup(scores_, scoreKey, newScores_.bytes);
    rt_.position = scoreAt(3);
    if (scoreReadFailed_) {
      raiseKeptReadFailure(rt_, kScoreChannel);
    }
    if (scores_.failure == 62) {
      raiseReadPastEnd(rt_, kScoreChannel);
    }
    raiseFailure(scores_.failure);
  }

  // The index could not get its memory: it is given up, and this user's
  // lines are copied as the plain loop copies them, reading the whole file;
  // the plain loop goes on from the next user the same way. Nobody waits
  // for a gathering yet: this is the first carried user.
  void copyScoresPerUser(std::string_view scoreKey) {
    if (sorter_.joinable()) {
      sorter_.join();
    }
    indexing_.reset();
    scores_.bytes.clear();
    scores_.narrow = ScoreIndex<std::uint32_t>();
    scores_.wide = ScoreIndex<std::uint64_t>();
    closeChannels(rt_, {kScoreChannel, kNewScoreChannel});
    enterSubroutine(rt_);
    ::copyScores(rt_, scoreKey);
    leaveSubroutine(rt_);
    choice_.scoresPerUser = true;
  }

  // Gathers the lines of every waiting user and appends them to the new
  // score file, after those handed to the gatherer before.
  void gatherPending() {
    if (!pending_.ends.empty() || !parked_.empty()) {
      waitForIndex();
      if (threads_ > 1 && gatherer_.joinable()) {
        queueGather();
      }
    }
    collectGathered(true);
    for (GatherBatch& parked : parked_) {
      gatherHere(parked);
    }
    parked_.clear();
    if (!pending_.ends.empty()) {
      gatherHere(pending_);
    }
  }

  // Gathers a batch on this thread and the pool; alone, straight into the
  // new score file's block.
  void gatherHere(GatherBatch& batch) {
    std::size_t workers = gatherWorkers(threads_, batch.ends.size());
    if (workers > 1) {
      gatherInto(scores_, batch, pool_, workers);
      appendGathered(batch);
      return;
    }
    rt_.counts.scoreLinesCarried += gatherKeys(
        scores_, batch.ends.size(),
        [&batch](std::size_t u) { return batch.keyOf(u); }, newScores_.bytes,
        [this] { newScores_.flushIfFull(rt_); });
    batch.clear();
  }

  // Hands the waiting users to the gatherer, which gathers their lines
  // while the users go on; those gathered before go to the file.
  void launchGather() {
    if (threads_ == 1) {
      gatherPending();
      return;
    }
    waitForIndex();
    if (!gatherer_.joinable() && !gatherer_.start([this] { serveGathers(); })) {
      gatherPending();
      return;
    }
    queueGather();
    collectGathered(false);
  }

  // Hands the waiting users over, those parked while the index was sorted
  // first.
  void queueGather() {
    {
      std::lock_guard<std::mutex> lock(gatherMutex_);
      for (GatherBatch& parked : parked_) {
        queued_.emplace_back();
        std::swap(queued_.back(), parked);
      }
      parked_.clear();
      if (!pending_.ends.empty()) {
        queued_.emplace_back();
        std::swap(queued_.back(), pending_);
      }
      waitingCount_ = queued_.size();
    }
    gatherWake_.notify_all();
  }

  // Appends the gathered batches at the queue's front; with `all`, waits
  // for every batch handed over.
  void collectGathered(bool all) {
    std::unique_lock<std::mutex> lock(gatherMutex_);
    for (;;) {
      if (gatherFailed_) {
        throw std::bad_alloc();
      }
      if (gatheredCount_ == 0) {
        if (!all || queued_.empty()) {
          return;
        }
        gatherWake_.wait(lock);
        continue;
      }
      GatherBatch batch;
      std::swap(batch, queued_.front());
      queued_.pop_front();
      --gatheredCount_;
      waitingCount_ = queued_.size();
      gatherWake_.notify_all();  // room for the gatherer to go on
      lock.unlock();
      appendGathered(batch);
      lock.lock();
    }
  }

  // The gatherer's thread: gathers the queued batches in order.
  void serveGathers() {
    std::unique_lock<std::mutex> lock(gatherMutex_);
    for (;;) {
      gatherWake_.wait(lock, [this] {
        return stopGathers_ || (queued_.size() > gatheredCount_ &&
                                gatheredCount_ < kGatheredAhead);
      });
      if (stopGathers_) {
        return;
      }
      // Batches are only ever added at the back or taken from the front
      // once gathered, so this one stays where it is.
      GatherBatch& batch = queued_[gatheredCount_];
      lock.unlock();
      bool failed = false;
      try {
        gatherInto(scores_, batch, pool_,
                   gatherWorkers(threads_ - 1, batch.ends.size()));
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      lock.lock();
      gatherFailed_ = gatherFailed_ || failed;
      ++gatheredCount_;
      gatherWake_.notify_all();
      if (failed) {
        return;
      }
    }
  }

  void stopGathers() {
    if (!gatherer_.joinable()) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(gatherMutex_);
      stopGathers_ = true;
    }
    gatherWake_.notify_all();
    gatherer_.join();
  }

  std::size_t gatherWorkers(std::size_t most, std::size_t users) const {
    users = std::max<std::size_t>(users, 1);
    std::size_t per = tuning_.usersPerGatherer;
    return std::max<std::size_t>(1, std::min(most, (users + per - 1) / per));
  }

  void appendGathered(GatherBatch& batch) {
    for (std::size_t w = 0; w < batch.out.size(); ++w) {
      newScores_.flushWith(rt_, batch.out[w]);
      rt_.counts.scoreLinesCarried += batch.lines[w];
    }
    batch.clear();
  }

  const FastLoopTuning tuning_;

  Runtime& rt_;
  RecordLoopChoice& choice_;
  TaskPool pool_;
  SyncBeside syncs_;
  WriterBeside writer_;
  std::unique_ptr<ScoreIndexing<std::uint32_t>> indexing_;
  TaskThread sorter_;
  std::atomic<bool> sorted_{true};
  bool sortFailed_ = false;
  UserWindow users_;
  FieldsAhead ahead_;
  GatherBatch pending_;
  /// Full batches of waiting users, in order, while the index is sorted.
  std::deque<GatherBatch> parked_;
  TaskThread gatherer_;
  std::mutex gatherMutex_;
  std::condition_variable gatherWake_;
  /// Batches handed to the gatherer; the first `gatheredCount_` are done.
  std::deque<GatherBatch> queued_;
  std::size_t gatheredCount_ = 0;
  /// Batches gathered and not yet taken, at most: their lines wait in
  /// memory.
  static constexpr std::size_t kGatheredAhead = 2;
  /// The queue's length, read without the lock between users.
  std::atomic<std::size_t> waitingCount_{0};
  bool gatherFailed_ = false;
  bool stopGathers_ = false;
  std::size_t threads_;
  OutBlock newUsers_{kNewUserChannel, 0, syncs_, writer_, {}, {}};
  OutBlock newScores_{kNewScoreChannel, 1, syncs_, writer_, {}, {}};
  ScoreSource scores_;
  bool scoresOpen_ = false;
  /// The read that ends the score file failed; the channel keeps why.
  bool scoreReadFailed_ = false;
  DateCache dates_;
  std::int64_t midnight_ = 0;
  std::uint64_t handOverAt_ = kNotHandedOver;
  std::array<std::string, kUserFields> fieldScratch_;
  std::string valueScratch_;
};

}  // namespace

bool fastRecordLoopFits(const Runtime& rt, const RecordLoopChoice& choice) {
  if (!choice.fastAllowed) {
    return false;
  }
  if (testModeAsked(rt)) {
    return false;
  }
  return textFits(rt.text, kWorstTextUse);
}

bool runFastRecordLoop(Runtime& rt, RecordLoopChoice& choice) {
  choice.fastRan = true;
  tuneAllocatorForLargeBlocks();
  const FastLoopTuning& tuning = choice.tuning;
  std::size_t threads = tuning.threads != 0 ? tuning.threads : usableCores();
  auto loop = std::make_unique<FastLoop>(
      rt, choice, std::min<std::size_t>(threads, 64), tuning);
  return loop->run();
}
