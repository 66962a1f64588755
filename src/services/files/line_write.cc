#include "services/files/line_write.h"

#include <algorithm>
#include <cstring>

#include "services/files/channels.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_errors.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"

namespace {

ChannelRecord& appendingChannel(Runtime& rt, int channel) {
  ChannelRecord* found = findChannel(rt, channel);
  if (found == nullptr) {
    raiseFailure(52);
  }
  if (found->mode == ChannelMode::reading) {
    raiseFailure(54);
  }
  return *found;
}

void addBytes(Runtime& rt, int channel, ChannelRecord& record,
              std::string_view bytes) {
  while (!bytes.empty()) {
    if (record.position == kWriteBlockSize) {
      flushBlock(rt, channel, record);
    }
    std::size_t n = std::min(bytes.size(), kWriteBlockSize - record.position);
    std::memcpy(record.buffer.get() + record.position, bytes.data(), n);
    record.position += n;
    bytes.remove_prefix(n);
  }
}

}  // namespace

void flushBlock(Runtime& rt, int channel, ChannelRecord& record,
                OnWriteFailure onFailure) {
  std::size_t done = 0;
  while (done < record.position) {
    long taken = rt.platform.files.write(
        record.handle, record.buffer.get() + done, record.position - done);
    if (taken > 0) {
      done += static_cast<std::size_t>(taken);
      continue;
    }
    int error = taken == 0 ? fullDiskError() : static_cast<int>(-taken);
    std::string what = "cannot write " + record.storedName;
    FailureCode code = failureFor(FileOperation::write, error);
    // Without room what was not taken is lost; a close gives it up anyway.
    if (code == 61 || onFailure == OnWriteFailure::close) {
      rt.platform.files.close(record.handle);
      releaseChannel(rt, channel);
      raiseFileFailure(rt, code, what, error);
    }
    // The bytes taken so far are in the file; keep only the rest waiting.
    std::memmove(record.buffer.get(), record.buffer.get() + done,
                 record.position - done);
    record.position -= done;
    raiseFileFailure(rt, code, what, error);
  }
  record.position = 0;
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
