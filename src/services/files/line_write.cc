/*
 * Gathers the bytes written to an appending channel in its buffer and hands them to the platform
 * in blocks. writeLine and writeBytes look up the channel and feed addBytes, which sends a full
 * buffer through flushBlock when further bytes arrive. Both flushed and direct blocks end in
 * writeBlock, which sets the position according to what the platform took.
 */
#include "services/files/line_write.h"

#include <algorithm>
#include <cstring>

#include "services/files/channels.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_errors.h"
#include "services/files/write_fully.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"

namespace {

ChannelRecord& appendingChannel(Runtime& rt, int channel) {
  ChannelRecord* found = findChannel(rt, channel);
  if (found == nullptr) {
    raiseFailure(kBadFileNameOrNumber);
  }
  if (found->mode == ChannelMode::reading) {
    raiseFailure(kBadFileMode);
  }
  return *found;
}

void addBytes(Runtime& rt, int channel, ChannelRecord& record,
              std::string_view bytes) {
  while (!bytes.empty()) {
    // A full buffer waits until another byte comes: with a capacity of 512, the 513th byte sends
    // the first 512.
    if (record.position == record.capacity) {
      flushBlock(rt, channel, record);
    }
    // The buffer must be empty, or these bytes would overtake the waiting ones. At capacity 512, a
    // 600-byte text sends 512 and leaves 88 waiting.
    if (record.position == 0 && bytes.size() >= record.capacity) {
      // A whole block goes out straight from the caller's bytes.
      writeBlock(rt, channel, record, bytes.data(), record.capacity,
                 OnWriteFailure::keepOpen);
      bytes.remove_prefix(record.capacity);
      continue;
    }
    std::size_t n = std::min(bytes.size(), record.capacity - record.position);
    std::memcpy(record.buffer.get() + record.position, bytes.data(), n);
    record.position += n;
    bytes.remove_prefix(n);
  }
}

}  // namespace

void writeBlock(Runtime& rt, int channel, ChannelRecord& record,
                const char* bytes, std::size_t size, OnWriteFailure onFailure) {
  std::size_t done = 0;
  if (int error =
          writeFully(rt.platform.files, record.handle, bytes, size, &done);
      error != 0) {
    // Built before releaseChannel, after which the record and its storedName must not be used.
    std::string what = "cannot write " + record.storedName;
    FailureCode code = failureFor(FileOperation::write, error);
    // Without room what was not taken is lost; a close gives it up anyway.
    if (code == kDiskFull || onFailure == OnWriteFailure::close) {
      rt.platform.files.close(record.handle);
      releaseChannel(rt, channel);
      raiseFileFailure(rt, code, what, error);
    }
    // The bytes taken so far are in the file; keep only the rest waiting.
    std::memmove(record.buffer.get(), bytes + done, size - done);
    // If 200 of 512 bytes were taken, 312 wait and the next flush resumes at the first untaken
    // one.
    record.position = size - done;
    raiseFileFailure(rt, code, what, error);
  }
  record.position = 0;
}

void flushBlock(Runtime& rt, int channel, ChannelRecord& record,
                OnWriteFailure onFailure) {
  writeBlock(rt, channel, record, record.buffer.get(), record.position,
             onFailure);
}

void writeLine(Runtime& rt, int channel,
               std::initializer_list<std::string_view> texts) {
  ChannelRecord& record = appendingChannel(rt, channel);
  for (std::string_view text : texts) {
    addBytes(rt, channel, record, text);
  }
  addBytes(rt, channel, record, "\r\n");
}

void writeBytes(Runtime& rt, int channel, std::string_view bytes) {
  addBytes(rt, channel, appendingChannel(rt, channel), bytes);
}

void setWriteBlockSize(Runtime& rt, int channel, std::size_t size) {
  ChannelRecord& record = appendingChannel(rt, channel);
  // Waiting bytes would be lost with the old buffer. If this flush raises, the old buffer and
  // capacity stay in use.
  if (record.position > 0) {
    flushBlock(rt, channel, record);
  }
  // `size` must be above zero, since addBytes makes no progress with a capacity of 0.
  record.buffer.reset(new char[size]);
  record.capacity = size;
}
