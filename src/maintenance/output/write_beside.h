// The fast loop's threads beside the run for its new files: one writes the
// blocks handed to it, in order, and one syncs the files while they grow.
// Both reach the files only through the channels' operations.
#ifndef VELMORA_MAINTENANCE_OUTPUT_WRITE_BESIDE_H_
#define VELMORA_MAINTENANCE_OUTPUT_WRITE_BESIDE_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "maintenance/common/fast_loop_tuning.h"
#include "platform/tasks.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"

struct Runtime;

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

#endif  // VELMORA_MAINTENANCE_OUTPUT_WRITE_BESIDE_H_
