// Bytes that the run keeps to its end, written in order and read back once
// from the start: held in memory up to a small size, so that a small run
// never touches the disk for them, and past it in a spill file, so that
// their memory stays bounded however many there are.
#ifndef VELMORA_SERVICES_FILES_SPOOLED_STREAM_H_
#define VELMORA_SERVICES_FILES_SPOOLED_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/spill_files.h"
#include "services/files/spill_store.h"

/// What a spooled stream holds in memory by default, and its spill file's
/// block: the memory of a stream while it is written, and again while it
/// is read.
constexpr std::size_t kSpoolMemory = std::size_t{1} << 20;

/// One stream. Memory: at most `memoryBytes` (one block) while written,
/// and one block while read.
class SpooledStream {
 public:
  explicit SpooledStream(std::size_t memoryBytes = kSpoolMemory)
      : memoryBytes_(memoryBytes) {}
  SpooledStream(SpooledStream&&) noexcept = default;
  SpooledStream& operator=(SpooledStream&&) noexcept = default;

  /// True when `more` bytes do not fit in memory beside what is held, so
  /// that the stream must go to a spill file first.
  bool needsSpill(std::size_t more) const {
    return store_ == nullptr && held_.size() + more > memoryBytes_;
  }
  /// Moves what is held to a spill file of `files`, where every later byte
  /// goes too. `files` must outlive the stream. Raises as a write of a
  /// spill file does.
  void spillTo(SpillFiles& files);
  /// REQUIRES: !needsSpill(bytes.size()). Raises as a write of a spill
  /// file does.
  void append(std::string_view bytes);

  std::uint64_t size() const { return size_; }
  bool spilled() const { return store_ != nullptr; }

 private:
  friend class SpooledReader;

  std::size_t memoryBytes_;
  std::uint64_t size_ = 0;
  /// Every byte until the stream spills; for a reader, those after the
  /// blocks in the spill file.
  std::string held_;
  // The spill, once made; the writer's pointer stays good when the stream
  // moves, the store being on the heap.
  std::unique_ptr<SpillStore> store_;
  std::optional<SpillWriter> writer_;
};

/// Reads a stream once from its start; the stream is empty after, its
/// blocks given back as the reading passes them and its spill file closed
/// when the reader goes. Nothing is written: what had not filled a block
/// is read from memory, so that a full disk can strike only while the
/// stream is written.
class SpooledReader {
 public:
  explicit SpooledReader(SpooledStream& stream);
  ~SpooledReader();
  SpooledReader(const SpooledReader&) = delete;
  SpooledReader& operator=(const SpooledReader&) = delete;

  std::uint64_t left() const { return left_; }
  /// The next `size` bytes, seen where they lie when they do, else copied
  /// into `scratch`; good until the next call. REQUIRES: size <= left().
  /// Raises 75 when the spill file cannot give them back.
  std::string_view take(std::size_t size, std::string& scratch);
  /// The next bytes, at most a block of them; empty at the end.
  std::string_view next(std::string& scratch);

 private:
  SpooledStream& stream_;
  std::uint64_t left_;
  SpillStream spill_;
  std::optional<SpillReader> reader_;
  std::size_t at_ = 0;  ///< read of the stream's bytes held in memory
};

#endif  // VELMORA_SERVICES_FILES_SPOOLED_STREAM_H_
