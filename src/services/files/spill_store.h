// Streams of bytes kept in one spill file, in blocks of one size: each
// stream is written once from its start and read back from its start, and
// the blocks a reading has passed can be given back for the next streams
// written, so that the disk holds little more than what is still unread.
// Memory: one block for each open writer and each open reader.
#ifndef VELMORA_SERVICES_FILES_SPILL_STORE_H_
#define VELMORA_SERVICES_FILES_SPILL_STORE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spill_files.h"
#include "services/files/spill_file.h"

/// A stream as written: its blocks in order and its length.
struct SpillStream {
  std::vector<std::uint32_t> blocks;
  std::uint64_t size = 0;
};

/// The blocks of one spill file, made at the first block written. Its calls
/// may come from several threads at once (each stream on one of them).
class SpillStore {
 public:
  SpillStore(SpillFiles& files, std::size_t blockSize);
  std::size_t blockSize() const { return blockSize_; }
  /// The most bytes of the file in use at once.
  std::uint64_t peakBytes() const;
  /// Every byte written so far, and read.
  std::uint64_t bytesWritten() const { return written_; }
  std::uint64_t bytesRead() const { return read_; }
  /// The bytes of the blocks not given back.
  std::uint64_t bytesInUse() const;

  /// A free block: raises as `SpillFile` does when the file is made.
  std::uint32_t allocate();
  void release(std::uint32_t block);
  /// Gives back every block of the stream and empties it.
  void release(SpillStream& stream);
  /// REQUIRES: `bytes` no longer than a block.
  void writeBlock(std::uint32_t block, std::string_view bytes);
  void readBlock(std::uint32_t block, char* buffer, std::size_t size);

 private:
  SpillFiles& files_;
  std::size_t blockSize_;
  // The file is made under the lock, before any block of it is handed out;
  // reads and writes of blocks go on beside each other.
  std::optional<SpillFile> file_;
  mutable std::mutex lock_;  ///< for the blocks' accounts below
  std::vector<std::uint32_t> free_;
  std::uint32_t next_ = 0;  ///< blocks ever taken from the file's end
  std::uint64_t inUse_ = 0;
  std::uint64_t peakBlocks_ = 0;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
};

/// Writes one stream, a block at a time.
class SpillWriter {
 public:
  explicit SpillWriter(SpillStore& store) : store_(&store) {}
  void append(std::string_view bytes);
  /// Writes what is held and hands the stream over; the writer is empty
  /// again after.
  SpillStream finish();
  /// Hands over the blocks written so far, leaving the bytes not yet
  /// written to `rest`, and writes nothing; the writer is empty again after.
  SpillStream finishLeaving(std::string* rest);
  std::uint64_t size() const { return stream_.size; }
  /// The memory of its block, taken at the first byte.
  std::size_t held() const { return block_.capacity(); }

 private:
  SpillStore* store_;
  std::string block_;  ///< taken at the first byte, freed by finish
  SpillStream stream_;
};

/// Reads a stream from its start, a block at a time.
class SpillReader {
 public:
  /// `release`: each block is given back once read past, and the stream's
  /// list emptied at the end; the stream must then be read only here.
  SpillReader(SpillStore& store, SpillStream& stream, bool release);
  ~SpillReader();
  SpillReader(const SpillReader&) = delete;
  SpillReader& operator=(const SpillReader&) = delete;

  std::uint64_t left() const { return stream_->size - done_; }
  /// Copies the next `size` bytes. REQUIRES: size <= left().
  void read(char* to, std::size_t size);
  /// The next `size` bytes, seen where they lie in the reader's block when
  /// they do, else copied into `scratch`; good until the next call.
  /// REQUIRES: size <= left().
  std::string_view take(std::size_t size, std::string& scratch);

 private:
  void fill();

  SpillStore& store_;
  SpillStream* stream_;
  bool release_;
  std::string block_;
  std::size_t at_ = 0;    ///< read in `block_`
  std::size_t held_ = 0;  ///< bytes of `block_` from the stream
  std::size_t nextBlock_ = 0;
  std::uint64_t done_ = 0;
};

#endif  // VELMORA_SERVICES_FILES_SPILL_STORE_H_
