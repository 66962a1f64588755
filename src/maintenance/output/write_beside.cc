/*
 * Moves file writing and syncing off the calling thread onto two threads, each fed under its own
 * mutex. A block goes from hand() through queue_ to the writer's serve(), which writes it and
 * reports it to SyncBeside::wrote(); that starts write-back and from time to time leaves a request
 * in wanted_ for the sync thread. Blocks that fail collect in unwritten_ until drain() and
 * takeUnwritten() give them back. The writer calls into the syncs, so it must be stopped before
 * them.
 */
#include "maintenance/output/write_beside.h"

#include <stdexcept>
#include <utility>

#include "services/files/channel_bulk.h"
#include "services/files/channels.h"

void SyncBeside::ask(std::size_t which, ChannelRecord& file) {
  if (!running_) {
    if (tried_) {
      return;
    }
    tried_ = true;
    thread_ = pool_.start([this] { serve(); });
    running_ = thread_.joinable();
    if (!running_) {
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One slot per file: asking again before the thread picks the request up still gives one sync.
    wanted_[which] = &file;
  }
  wake_.notify_one();
}

void SyncBeside::wrote(std::size_t which, ChannelRecord& file,
                       std::size_t bytes) {
  startWriteBack(rt_, file);
  sinceSync_[which] += bytes;
  if (sinceSync_[which] >= kEvery) {
    // Starts again from zero, so a single write of three times kEvery asks for one sync and
    // carries nothing over.
    sinceSync_[which] = 0;
    ask(which, file);
  }
}

SyncBeside::~SyncBeside() {
  halt();
  thread_ = TaskThread();  // before the members it uses go
}

void SyncBeside::halt() {
  if (!running_) {
    return;
  }
  running_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

void SyncBeside::stop() {
  halt();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void SyncBeside::serve() {
  for (;;) {
    ChannelRecord* file = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] {
        return stopping_ || wanted_[0] != nullptr || wanted_[1] != nullptr;
      });
      // Checked before wanted_, so requests still waiting at a stop are dropped.
      if (stopping_) {
        return;
      }
      std::size_t which = wanted_[0] != nullptr ? 0 : 1;
      file = wanted_[which];
      // Cleared before the sync begins, so that an ask made during it leads to another.
      wanted_[which] = nullptr;
    }
    syncBeside(rt_, *file);
  }
}

bool WriterBeside::start() {
  if (!running_ && !tried_) {
    tried_ = true;
    thread_ = pool_.start([this] { serve(); });
    running_ = thread_.joinable();
  }
  return running_;
}

void WriterBeside::hand(std::size_t which, ChannelRecord& file,
                        std::string& bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kQueued || ended_; });
  if (ended_) {
    raiseWhatEndedIt(lock);
  }
  Block& block = queue_.emplace_back();
  block.which = which;
  block.file = &file;
  // Swapping avoids a copy: the queue takes the full buffer and the caller gets a used one back.
  block.bytes.swap(bytes);
  if (!free_.empty()) {
    bytes.swap(free_.back());
    free_.pop_back();
  }
  bytes.clear();
  changed_.notify_all();
}

bool WriterBeside::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || ended_; });
  // A write that raised leaves busy_ set, so its lost block is noticed even when the queue is
  // empty.
  if (!queue_.empty() || busy_) {
    raiseWhatEndedIt(lock);
  }
  return failed_[0] || failed_[1];
}

void WriterBeside::raiseWhatEndedIt(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  running_ = false;
  if (thread_.joinable()) {
    thread_.join();  // raises what ended it
  }
  throw std::logic_error("the writer's thread ended with blocks to write");
}

std::string WriterBeside::takeUnwritten(std::size_t which) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Later blocks of this file are written beside again, so the caller must write the returned
  // bytes before handing over more.
  failed_[which] = false;
  anyFailed_ = failed_[0] || failed_[1];
  std::string rest;
  rest.swap(unwritten_[which]);
  return rest;
}

WriterBeside::~WriterBeside() {
  halt();
  thread_ = TaskThread();  // before the members it uses go
}

void WriterBeside::halt() {
  if (!running_) {
    return;
  }
  running_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void WriterBeside::stop() {
  halt();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void WriterBeside::serve() {
  // However the thread ends, whoever waits for it is woken, so that what it
  // raised reaches them through its join instead of leaving them waiting.
  struct Ending {
    WriterBeside& writer;
    ~Ending() {
      std::lock_guard<std::mutex> lock(writer.mutex_);
      writer.ended_ = true;
      writer.changed_.notify_all();
    }
  } ending{*this};
  // Declared after ending, so it is released first; otherwise Ending would lock a mutex this
  // thread still holds.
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
      done =
          writeBeside(rt_, *block.file, block.bytes.data(), block.bytes.size());
      keep = done < block.bytes.size();
      if (!keep) {
        syncs_.wrote(block.which, *block.file, block.bytes.size());
      }
    }
    lock.lock();
    if (keep) {
      failed_[block.which] = true;
      // If 60 of 100 bytes were written, the last 40 are kept; a block that was never tried has
      // done at 0 and is kept whole.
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
