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

/// A stream as written: its blocks in order, the bytes of each, and its
/// length. Streams written apart can be joined end to end.
struct SpillStream {
  std::vector<std::uint32_t> blocks;
  std::vector<std::uint32_t> lengths;  ///< of each block
  std::uint64_t size = 0;
};

/// Appends the blocks of `from` to `to`, which then reads as the one and
/// then the other; `from` is left empty.
void appendStream(SpillStream& to, SpillStream&& from);

/// The blocks of the spill, in one file for each lane, each made at its
/// first block written. Its calls may come from several threads at once
/// (each stream on one of them); writers on lanes of their own write files
/// of their own, which the system does not take in turns.
class SpillStore {
 public:
  SpillStore(SpillFiles& files, std::size_t blockSize, std::size_t lanes = 1);
  std::size_t blockSize() const { return blockSize_; }
  std::size_t lanes() const { return lanes_.size(); }
  /// The most bytes of the files in use at once.
  std::uint64_t peakBytes() const;
  /// Every byte written so far, and read.
  std::uint64_t bytesWritten() const { return written_; }
  std::uint64_t bytesRead() const { return read_; }
  /// The bytes of the blocks not given back.
  std::uint64_t bytesInUse() const;

  /// A free block of `lane`'s file, or of another's when `lane` has none
  /// given back and another has: raises as `SpillFile` does when the
  /// file is made.
  std::uint32_t allocate(std::size_t lane = 0);
  void release(std::uint32_t block);
  /// Gives back every block of the stream and empties it.
  void release(SpillStream& stream);
  /// REQUIRES: `bytes` no longer than a block.
  void writeBlock(std::uint32_t block, std::string_view bytes);
  /// Reads `size` bytes of the block from its byte `within` on.
  void readBlock(std::uint32_t block, char* buffer, std::size_t size,
                 std::size_t within = 0);

 private:
  // A block's number holds its lane in the top bits.
  static constexpr int kLaneShift = 27;
  static constexpr std::size_t kMostLanes = 32;

  struct Lane {
    // Made under the lock, before any block of it is handed out; reads and
    // writes of blocks go on beside each other.
    std::optional<SpillFile> file;
    std::vector<std::uint32_t> free;
    std::uint32_t next = 0;  ///< blocks ever taken from the file's end
  };
  SpillFile& fileOf(std::uint32_t block) {
    return *lanes_[block >> kLaneShift].file;
  }
  std::uint64_t offsetOf(std::uint32_t block) const {
    return std::uint64_t{block & ((std::uint32_t{1} << kLaneShift) - 1)} *
           blockSize_;
  }

  SpillFiles& files_;
  std::size_t blockSize_;
  mutable std::mutex lock_;  ///< for the blocks' accounts below
  std::vector<Lane> lanes_;
  std::uint64_t inUse_ = 0;
  std::uint64_t peakBlocks_ = 0;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
};

/// Writes one stream, a block at a time.
class SpillWriter {
 public:
  /// Its blocks come from `lane`'s file.
  explicit SpillWriter(SpillStore& store, std::size_t lane = 0)
      : store_(&store), lane_(lane % store.lanes()) {}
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
  std::size_t lane_;
  std::string block_;  ///< taken at the first byte, freed by finish
  SpillStream stream_;
};

/// Reads a stream from its start, a block at a time.
class SpillReader {
 public:
  /// `release`: each block is given back once read past, and the stream's
  /// list emptied at the end; the stream must then be read only here.
  SpillReader(SpillStore& store, SpillStream& stream, bool release);
  /// Reads only bytes [from, to) of the stream and gives nothing back.
  SpillReader(SpillStore& store, SpillStream& stream, std::uint64_t from,
              std::uint64_t to);
  ~SpillReader();
  SpillReader(const SpillReader&) = delete;
  SpillReader& operator=(const SpillReader&) = delete;

  std::uint64_t left() const { return end_ - done_; }
  /// Copies the next `size` bytes. REQUIRES: size <= left().
  void read(char* to, std::size_t size);
  /// The next byte, inline: for numbers spilled a byte at a time.
  /// REQUIRES: left() > 0.
  char readByte() {
    if (at_ == held_) {
      fill();
    }
    ++done_;
    return block_[at_++];
  }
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
  std::size_t skip_ = 0;  ///< of the next block, before the first byte read
  std::uint64_t done_ = 0;
  std::uint64_t end_ = 0;
};

/// Copies bytes [from, from + size) of `stream` into `into`, a block's
/// bytes a read. REQUIRES: they are in the stream.
void readStreamBytes(SpillStore& store, const SpillStream& stream,
                     std::uint64_t from, char* into, std::size_t size);

#endif  // VELMORA_SERVICES_FILES_SPILL_STORE_H_
