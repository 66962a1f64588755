/*
 * Keeps long streams of bytes in numbered blocks of spill files. A SpillWriter gathers bytes in
 * memory and, at each full block, takes a number from the SpillStore and writes there; finish
 * hands over a SpillStream, the list of block numbers and lengths that SpillReader and
 * readStreamBytes follow back. The store spreads its blocks over lanes, each with its own file and
 * free list, and one lock guards the lists and counts. A block must be released once only, as its
 * number is then given out again.
 */
#include "services/files/spill_store.h"

#include <algorithm>
#include <cstring>

// No bytes are copied, only block numbers. `from` is emptied so that each block still has a single
// owner. A short last block may now lie in the middle, which is why every block has its own
// length.
void appendStream(SpillStream& to, SpillStream&& from) {
  to.blocks.insert(to.blocks.end(), from.blocks.begin(), from.blocks.end());
  to.lengths.insert(to.lengths.end(), from.lengths.begin(), from.lengths.end());
  to.size += from.size;
  from = SpillStream{};
}

// The range must lie within the stream, as the loop ends only when `size` is used up. With lengths
// 100, 40 and 100, reading 50 bytes from 120 skips block 0, takes 20 bytes at 20 in block 1, then
// 30 at the start of block 2.
void readStreamBytes(SpillStore& store, const SpillStream& stream,
                     std::uint64_t from, char* into, std::size_t size) {
  std::size_t i = 0;
  std::uint64_t start = 0;  // of block i in the stream
  while (size > 0) {
    std::uint64_t length = stream.lengths[i];
    if (from < start + length) {
      auto within = static_cast<std::size_t>(from - start);
      std::size_t take = std::min<std::size_t>(
          size, static_cast<std::size_t>(length) - within);
      store.readBlock(stream.blocks[i], into, take, within);
      into += take;
      size -= take;
      from += take;
    }
    start += length;
    ++i;
  }
}

SpillStore::SpillStore(SpillFiles& files, std::size_t blockSize,
                       std::size_t lanes)
    : files_(files),
      blockSize_(blockSize),
      lanes_(std::clamp<std::size_t>(lanes, 1, kMostLanes)) {}

std::uint64_t SpillStore::peakBytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return peakBlocks_ * blockSize_;
}

std::uint64_t SpillStore::bytesInUse() const {
  std::lock_guard<std::mutex> hold(lock_);
  return inUse_ * blockSize_;
}

std::uint32_t SpillStore::allocate(std::size_t lane) {
  std::lock_guard<std::mutex> hold(lock_);
  Lane& own = lanes_[lane % lanes_.size()];
  if (!own.file) {
    own.file.emplace(files_);
  }
  // A block given back on another lane before the file grows: blocks that
  // lie unused stay dirty in the page cache, and once there are enough of
  // them the system writes them to the disk for nothing.
  Lane* from = &own;
  if (own.free.empty()) {
    for (Lane& other : lanes_) {
      // Starts from the own empty list and ends at the longest one; when all are empty, `from`
      // stays on the own lane.
      if (other.free.size() > from->free.size()) {
        from = &other;
      }
    }
  }
  std::uint32_t block;
  if (!from->free.empty()) {
    block = from->free.back();
    from->free.pop_back();
  } else {
    // The lane stands above kLaneShift and the place in its file below, so the number alone finds
    // the block again.
    block = static_cast<std::uint32_t>(lane % lanes_.size()) << kLaneShift |
            own.next++;
  }
  peakBlocks_ = std::max(peakBlocks_, ++inUse_);
  return block;
}

void SpillStore::release(std::uint32_t block) {
  std::lock_guard<std::mutex> hold(lock_);
  // Goes back to the lane in its number, whichever lane had taken it, because that lane's file
  // holds it.
  lanes_[block >> kLaneShift].free.push_back(block);
  --inUse_;
}

// The lock is taken anew for each block and must not be held here, as std::mutex cannot be locked
// twice by one thread.
void SpillStore::release(SpillStream& stream) {
  for (std::uint32_t block : stream.blocks) {
    release(block);
  }
  stream = SpillStream{};
}

void SpillStore::writeBlock(std::uint32_t block, std::string_view bytes) {
  fileOf(block).write(offsetOf(block), bytes);
  written_ += bytes.size();
}

void SpillStore::readBlock(std::uint32_t block, char* buffer, std::size_t size,
                           std::size_t within) {
  fileOf(block).read(offsetOf(block) + within, buffer, size);
  read_ += size;
}

void SpillWriter::append(std::string_view bytes) {
  std::size_t blockSize = store_->blockSize();
  if (block_.capacity() < blockSize) {
    block_.reserve(blockSize);
  }
  // Counts bytes still in memory too; finishLeaving takes those off again.
  stream_.size += bytes.size();
  while (!bytes.empty()) {
    std::size_t room = blockSize - block_.size();
    std::size_t take = std::min(room, bytes.size());
    block_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    // Written as soon as it is full, so less than a block stays behind: with blocks of 10,
    // appending 25 bytes writes two and holds 5.
    if (block_.size() == blockSize) {
      std::uint32_t block = store_->allocate(lane_);
      store_->writeBlock(block, block_);
      stream_.blocks.push_back(block);
      stream_.lengths.push_back(static_cast<std::uint32_t>(blockSize));
      block_.clear();
    }
  }
}

SpillStream SpillWriter::finish() {
  if (!block_.empty()) {
    std::uint32_t block = store_->allocate(lane_);
    store_->writeBlock(block, block_);
    stream_.blocks.push_back(block);
    stream_.lengths.push_back(static_cast<std::uint32_t>(block_.size()));
  }
  // The swap gives the memory back, where clear would keep the capacity.
  std::string().swap(block_);
  SpillStream done = std::move(stream_);
  stream_ = SpillStream{};
  return done;
}

SpillStream SpillWriter::finishLeaving(std::string* rest) {
  SpillStream done = std::move(stream_);
  done.size -= block_.size();  // what its blocks hold
  stream_ = SpillStream{};
  // Hands the unwritten bytes over without a copy; what `rest` held before comes into block_ and
  // is dropped on the next line.
  rest->swap(block_);
  std::string().swap(block_);
  return done;
}

SpillReader::SpillReader(SpillStore& store, SpillStream& stream, bool release)
    : store_(store), stream_(&stream), release_(release), end_(stream.size) {}

// Reads `from` up to `to` and releases nothing, so the stream stays whole for other readers.
// Blocks that end at or before `from` are passed over, and skip_ is the distance into the first
// one read.
SpillReader::SpillReader(SpillStore& store, SpillStream& stream,
                         std::uint64_t from, std::uint64_t to)
    : store_(store), stream_(&stream), release_(false), end_(to) {
  std::uint64_t start = 0;
  while (nextBlock_ < stream.lengths.size() &&
         start + stream.lengths[nextBlock_] <= from) {
    start += stream.lengths[nextBlock_++];
  }
  skip_ = static_cast<std::size_t>(from - start);
  done_ = from;
}

// Blocks before nextBlock_ were released by fill, so starting there gives each back once.
SpillReader::~SpillReader() {
  if (release_) {
    // Blocks not reached yet go back as well: the stream is done with.
    for (std::size_t i = nextBlock_; i < stream_->blocks.size(); ++i) {
      store_.release(stream_->blocks[i]);
    }
    *stream_ = SpillStream{};
  }
}

void SpillReader::fill() {
  std::size_t blockSize = store_.blockSize();
  if (block_.size() < blockSize) {
    block_.resize(blockSize);
  }
  // Only what the reading still needs of the block is read.
  std::size_t length = stream_->lengths[nextBlock_];
  // With a block of 100, 20 to skip and 50 still wanted, 50 bytes are read and not 80.
  held_ = static_cast<std::size_t>(
      std::min<std::uint64_t>(length - skip_, end_ - done_));
  std::uint32_t block = stream_->blocks[nextBlock_++];
  store_.readBlock(block, block_.data(), held_, skip_);
  skip_ = 0;
  if (release_) {
    // Its bytes are in memory now, so a writer may use the block again while the reading goes on.
    store_.release(block);
  }
  at_ = 0;
}

// Gives a view into the block when the bytes lie within it, and copies them to `scratch` only when
// they cross into the next. Either way the view holds only until the next call or a change of
// `scratch`.
std::string_view SpillReader::take(std::size_t size, std::string& scratch) {
  if (at_ == held_ && size > 0) {
    fill();
  }
  if (held_ - at_ >= size) {
    std::string_view seen(block_.data() + at_, size);
    at_ += size;
    done_ += size;
    return seen;  // the block stays until the next call, even at the end
  }
  scratch.resize(size);
  read(scratch.data(), size);
  return scratch;
}

void SpillReader::read(char* to, std::size_t size) {
  while (size > 0) {
    if (at_ == held_) {
      fill();
    }
    std::size_t take = std::min(size, held_ - at_);
    std::memcpy(to, block_.data() + at_, take);
    to += take;
    size -= take;
    at_ += take;
    done_ += take;  // where the next block's reading starts
  }
  if (done_ == end_) {
    std::string().swap(block_);  // the memory goes as soon as it can
  }
}
