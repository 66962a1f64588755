// Where the spilling join holds its records in memory: chunks that never
// move, kept for reuse.
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_ARENA_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_ARENA_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace join_records {

// Records in memory, in chunks that never move. Emptied for reuse, it
// keeps its chunks: fresh memory for every piece of a join would cost a
// page fault for every page of it.
class Arena {
 public:
  explicit Arena(std::size_t chunk) : chunk_(chunk) {}

  /// What `held()` is once `size` more bytes are taken.
  std::size_t heldAfter(std::size_t size) const {
    return withRoom(size) < chunks_.size() ? held_
                                           : held_ + std::max(chunk_, size);
  }

  char* take(std::size_t size) {
    current_ = withRoom(size);
    if (current_ == chunks_.size()) {
      std::size_t chunk = std::max(chunk_, size);
      // Not cleared: every byte is written before it is read.
      chunks_.push_back(
          {std::make_unique_for_overwrite<char[]>(chunk), chunk, 0});
      held_ += chunk;
    }
    Chunk& chunk = chunks_[current_];
    char* at = chunk.data.get() + chunk.used;
    chunk.used += size;
    return at;
  }

  template <class SizeOf, class Each>
  void forEach(SizeOf sizeOf, Each each) const {
    for (const Chunk& chunk : chunks_) {
      const char* at = chunk.data.get();
      const char* end = at + chunk.used;
      while (at < end) {
        each(at);
        at += sizeOf(at);
      }
    }
  }

  /// `forEach`, each chunk freed once its records are done.
  template <class SizeOf, class Each>
  void drain(SizeOf sizeOf, Each each) {
    for (Chunk& chunk : chunks_) {
      const char* at = chunk.data.get();
      const char* end = at + chunk.used;
      while (at < end) {
        each(at);
        at += sizeOf(at);
      }
      chunk.data.reset();
      held_ -= chunk.size;
    }
    clear();
  }

  std::size_t held() const { return held_; }
  /// No records, the chunks kept.
  void reuse() {
    for (Chunk& chunk : chunks_) {
      chunk.used = 0;
    }
    current_ = 0;
  }
  void clear() {
    chunks_.clear();
    held_ = 0;
    current_ = 0;
  }

 private:
  // The first chunk from the current one on with room for `size` bytes;
  // the number of chunks when none has.
  std::size_t withRoom(std::size_t size) const {
    std::size_t i = current_;
    while (i < chunks_.size() && chunks_[i].size - chunks_[i].used < size) {
      ++i;
    }
    return i;
  }

  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size;
    std::size_t used;
  };
  std::size_t chunk_;
  std::vector<Chunk> chunks_;
  std::size_t current_ = 0;  ///< records go here or after
  std::size_t held_ = 0;
};

}  // namespace join_records

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_ARENA_H_
