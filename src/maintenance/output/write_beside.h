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

struct ChannelRecord;
struct Runtime;

// Syncs the new files on a thread of its own while the run writes them, so
// that the disk (or the host beneath a virtual one) puts their bytes down
// while the run goes on and the sync before the renames finds little left.
class SyncBeside {
 public:
  static constexpr std::size_t kFiles = 2;
  /// Bytes written to a file between two syncs.
  static constexpr std::size_t kEvery = kSyncEvery;

  /// Its thread comes from `pool`.
  SyncBeside(Runtime& rt, TaskPool& pool) : rt_(rt), pool_(pool) {}
  SyncBeside(const SyncBeside&) = delete;
  SyncBeside& operator=(const SyncBeside&) = delete;
  /// Waits for the thread, dropping what it raised.
  ~SyncBeside();

  /// Asks for a sync of file `which`, of the channel `file`; without a
  /// thread to run it, nothing is done and the sync before the renames does
  /// it all.
  void ask(std::size_t which, ChannelRecord& file);

  /// Notes `bytes` written to file `which`, of the channel `file`: starts
  /// their write-back, so that the sync before the renames finds little
  /// left to do, and asks for a sync every kEvery bytes. Called by one
  /// thread at a time.
  void wrote(std::size_t which, ChannelRecord& file, std::size_t bytes);

  /// Waits for the sync under way and runs no more: before a file's
  /// channel closes, which keeps a sync's failure for the sync before the
  /// renames. Raises what the thread raised.
  void stop();

 private:
  void halt();
  void serve();

  Runtime& rt_;
  TaskPool& pool_;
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
  /// Its thread comes from `pool`.
  WriterBeside(Runtime& rt, TaskPool& pool, SyncBeside& syncs, bool wanted)
      : rt_(rt), pool_(pool), syncs_(syncs), tried_(!wanted) {}
  WriterBeside(const WriterBeside&) = delete;
  WriterBeside& operator=(const WriterBeside&) = delete;
  /// Waits for the thread, dropping what it raised.
  ~WriterBeside();

  /// Starts the thread; false when the system gives none.
  bool start();
  /// A write failed and what it kept waits to be taken.
  bool drainNeeded() const {
    return anyFailed_.load(std::memory_order_acquire);
  }

  /// Hands over `bytes` for file `which`, of the channel `file`; waits
  /// while many blocks are waiting. Leaves `bytes` empty, with room.
  /// Raises what the thread raised when it ended before writing them.
  void hand(std::size_t which, ChannelRecord& file, std::string& bytes);

  /// Waits until every block handed over is written or kept; true when a
  /// write failed.
  bool drain();

  /// REQUIRES: drain() done. The bytes of file `which` that no write took;
  /// afterwards none are kept.
  std::string takeUnwritten(std::size_t which);

  /// Writes what is handed over and runs no more; raises what the thread
  /// raised.
  void stop();

 private:
  void halt();
  // The thread ended while blocks wait for it: raises here what it raised.
  void raiseWhatEndedIt(std::unique_lock<std::mutex>& lock);
  struct Block {
    std::size_t which = 0;
    ChannelRecord* file = nullptr;
    std::string bytes;
  };

  void serve();

  Runtime& rt_;
  TaskPool& pool_;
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
  bool ended_ = false;  ///< the thread returned or raised
  /// A write failed: the file's blocks are kept from then on.
  std::array<bool, kFiles> failed_ = {false, false};
  std::array<std::string, kFiles> unwritten_;
  std::atomic<bool> anyFailed_{false};
};

#endif  // VELMORA_MAINTENANCE_OUTPUT_WRITE_BESIDE_H_
