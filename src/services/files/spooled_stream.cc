/*
 * Holds bytes in one string until spillTo hands them to a block writer, which then takes every
 * later append. A SpooledReader collects the writer's finished blocks and its unwritten tail, and
 * serves the blocks first, then the tail from memory.
 */
#include "services/files/spooled_stream.h"

#include <algorithm>
#include <utility>

void SpooledStream::spillTo(SpillFiles& files) {
  store_ = std::make_unique<SpillStore>(files, memoryBytes_);
  writer_.emplace(*store_);
  writer_->append(held_);
  // Swapping with an empty string gives the memory back, which clear would keep.
  std::string().swap(held_);
}

void SpooledStream::append(std::string_view bytes) {
  size_ += bytes.size();
  if (writer_) {
    writer_->append(bytes);
  } else {
    held_.append(bytes);
  }
}

SpooledReader::SpooledReader(SpooledStream& stream)
    : stream_(stream), left_(stream.size_) {
  if (stream.writer_) {
    spill_ = stream.writer_->finishLeaving(&stream.held_);
    reader_.emplace(*stream.store_, spill_, true);
  }
  stream.size_ = 0;
}

SpooledReader::~SpooledReader() {
  // The reader gives blocks back to the store as it goes, so it must go before the store.
  reader_.reset();
  stream_.writer_.reset();
  stream_.store_.reset();
  std::string().swap(stream_.held_);
}

std::string_view SpooledReader::take(std::size_t size, std::string& scratch) {
  left_ -= size;
  std::uint64_t onDisk = reader_ ? reader_->left() : 0;
  if (onDisk > 0 && size <= onDisk) {
    return reader_->take(size, scratch);
  }
  std::string_view held(stream_.held_);
  if (onDisk == 0) {
    std::string_view seen = held.substr(at_, size);
    at_ += size;
    return seen;
  }
  // The last bytes of the spill file, then the first of those in memory.
  auto first = static_cast<std::size_t>(onDisk);
  // With 5 bytes left on disk and a take of 8, 5 are read into scratch, 3 follow from memory, and
  // at_ becomes 3.
  scratch.resize(size);
  reader_->read(scratch.data(), first);
  scratch.replace(first, size - first, held.substr(0, size - first));
  at_ = size - first;
  return scratch;
}

std::string_view SpooledReader::next(std::string& scratch) {
  std::uint64_t block = stream_.memoryBytes_;
  return take(static_cast<std::size_t>(std::min(left_, block)), scratch);
}
