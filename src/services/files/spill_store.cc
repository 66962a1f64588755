#include "services/files/spill_store.h"

#include <algorithm>
#include <cstring>

SpillStore::SpillStore(SpillFiles& files, std::size_t blockSize)
    : files_(files), blockSize_(blockSize) {}

std::uint64_t SpillStore::peakBytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return peakBlocks_ * blockSize_;
}

std::uint64_t SpillStore::bytesInUse() const {
  std::lock_guard<std::mutex> hold(lock_);
  return inUse_ * blockSize_;
}

std::uint32_t SpillStore::allocate() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!file_) {
    file_.emplace(files_);
  }
  std::uint32_t block;
  if (!free_.empty()) {
    block = free_.back();
    free_.pop_back();
  } else {
    block = next_++;
  }
  peakBlocks_ = std::max(peakBlocks_, ++inUse_);
  return block;
}

void SpillStore::release(std::uint32_t block) {
  std::lock_guard<std::mutex> hold(lock_);
  free_.push_back(block);
  --inUse_;
}

void SpillStore::release(SpillStream& stream) {
  for (std::uint32_t block : stream.blocks) {
    release(block);
  }
  stream = SpillStream{};
}

void SpillStore::writeBlock(std::uint32_t block, std::string_view bytes) {
  file_->write(std::uint64_t{block} * blockSize_, bytes);
  written_ += bytes.size();
}

void SpillStore::readBlock(std::uint32_t block, char* buffer,
                           std::size_t size) {
  file_->read(std::uint64_t{block} * blockSize_, buffer, size);
  read_ += size;
}

void SpillWriter::append(std::string_view bytes) {
  std::size_t blockSize = store_->blockSize();
  if (block_.capacity() < blockSize) {
    block_.reserve(blockSize);
  }
  stream_.size += bytes.size();
  while (!bytes.empty()) {
    std::size_t room = blockSize - block_.size();
    std::size_t take = std::min(room, bytes.size());
    block_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (block_.size() == blockSize) {
      std::uint32_t block = store_->allocate();
      store_->writeBlock(block, block_);
      stream_.blocks.push_back(block);
      block_.clear();
    }
  }
}

SpillStream SpillWriter::finish() {
  if (!block_.empty()) {
    std::uint32_t block = store_->allocate();
    store_->writeBlock(block, block_);
    stream_.blocks.push_back(block);
  }
  std::string().swap(block_);
  SpillStream done = std::move(stream_);
  stream_ = SpillStream{};
  return done;
}

SpillStream SpillWriter::finishLeaving(std::string* rest) {
  SpillStream done = std::move(stream_);
  done.size -= block_.size();  // what its blocks hold
  stream_ = SpillStream{};
  rest->swap(block_);
  std::string().swap(block_);
  return done;
}

SpillReader::SpillReader(SpillStore& store, SpillStream& stream, bool release)
    : store_(store), stream_(&stream), release_(release) {}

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
  std::uint64_t rest = stream_->size - std::uint64_t{nextBlock_} * blockSize;
  held_ = static_cast<std::size_t>(std::min<std::uint64_t>(rest, blockSize));
  if (block_.size() < blockSize) {
    block_.resize(blockSize);
  }
  std::uint32_t block = stream_->blocks[nextBlock_++];
  store_.readBlock(block, block_.data(), held_);
  if (release_) {
    store_.release(block);
  }
  at_ = 0;
}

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
  done_ += size;
  while (size > 0) {
    if (at_ == held_) {
      fill();
    }
    std::size_t take = std::min(size, held_ - at_);
    std::memcpy(to, block_.data() + at_, take);
    to += take;
    size -= take;
    at_ += take;
  }
  if (done_ == stream_->size) {
    std::string().swap(block_);  // the memory goes as soon as it can
  }
}
