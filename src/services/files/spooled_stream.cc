#include "services/files/spooled_stream.h"

#include <algorithm>
#include <utility>

void SpooledStream::spillTo(SpillFiles& files) {
  store_ = std::make_unique<SpillStore>(files, memoryBytes_);
  writer_.emplace(*store_);
  writer_->append(held_);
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
    spill_ = stream.writer_->finish();
    reader_.emplace(*stream.store_, spill_, true);
  }
  stream.size_ = 0;
}

SpooledReader::~SpooledReader() {
  reader_.reset();
  stream_.writer_.reset();
  stream_.store_.reset();
  std::string().swap(stream_.held_);
}

std::string_view SpooledReader::take(std::size_t size, std::string& scratch) {
  left_ -= size;
  if (reader_) {
    return reader_->take(size, scratch);
  }
  std::string_view seen(stream_.held_.data() + at_, size);
  at_ += size;
  return seen;
}

std::string_view SpooledReader::next(std::string& scratch) {
  std::uint64_t block = stream_.memoryBytes_;
  return take(static_cast<std::size_t>(std::min(left_, block)), scratch);
}
