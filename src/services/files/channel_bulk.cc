/*
 * Moves bytes in bulk between open channels and the platform's file calls, and keeps failures in
 * the channel's record or tells them by the return value. A whole file is taken as a view where
 * one can be had, otherwise by positional reads in pieces on the pool, followed by reading in
 * order up to the end. Both ways search the pieces for the end marker and combine the finds once
 * the pool is done. The pieces share the handle and the bytes but each has a marker slot of its
 * own, so they need no lock.
 */
#include "services/files/channel_bulk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "services/files/channels.h"
#include "services/runtime/runtime.h"

namespace {

/// Room added when a file grew since its open, beyond half of what it held.
constexpr std::size_t kGrowth = std::size_t{8} << 20;

// The slot is dereferenced unchecked: the channel must be a valid index whose slot holds a record.
ChannelRecord& openRecord(Runtime& rt, int channel) {
  return *rt.channels.slots[static_cast<std::size_t>(channel)];
}

}  // namespace

BulkRead readChannelBlock(Runtime& rt, int channel, char* into,
                          std::size_t room) {
  ChannelRecord& record = openRecord(rt, channel);
  long n = rt.platform.files.read(record.handle, into, room);
  if (n < 0) {
    // File calls give a negative errno value, kept here as a positive one. A count of 0 without
    // the failure flag is the end of the file.
    record.keptReadError = static_cast<int>(-n);
    return {0, true};
  }
  return {static_cast<std::size_t>(n), false};
}

BulkRead readChannelAt(Runtime& rt, int channel, std::uint64_t offset,
                       char* into, std::size_t room) {
  ChannelRecord& record = openRecord(rt, channel);
  long n = rt.platform.files.readAt(record.handle, into, room, offset);
  if (n < 0) {
    // Unlike readChannelBlock, this leaves keptReadError alone; the caller learns only that the
    // read failed.
    return {0, true};
  }
  return {static_cast<std::size_t>(n), false};
}

bool seekChannel(Runtime& rt, int channel, std::uint64_t offset) {
  ChannelRecord& record = openRecord(rt, channel);
  return rt.platform.files.seek(record.handle,
                                static_cast<long long>(offset)) >= 0;
}

WholeRead readWholeChannel(Runtime& rt, int channel, TaskPool& pool,
                           std::size_t threads, LargeBuffer* data) {
  WholeRead result;
  result.marker = std::string_view::npos;
  ChannelRecord& record = openRecord(rt, channel);
  FileSystem& files = rt.platform.files;
  auto expected = static_cast<std::size_t>(record.opened.size);
  // The spare byte lets the reading in order ask for more and meet the end without growing the
  // buffer.
  data->reserve(expected + 1);
  std::size_t got = 0;
  // One piece for each full 8 MiB, within 1 and `threads`, which must be at least 1: 20 MiB gives
  // 2 pieces, 100 MiB with 4 threads gives 4.
  std::size_t pieces = std::clamp<std::size_t>(expected >> 23, 1, threads);
  std::atomic<bool> whole{true};
  std::vector<std::size_t> markers(pieces, std::string_view::npos);
  const int handle = record.handle;
  pool.run(pieces, [&](std::size_t i) {
    std::size_t first = expected / pieces * i;
    // The last piece takes the remainder: 20,000,001 bytes in 2 pieces split at 10,000,000, and
    // the second is one byte longer.
    std::size_t end = i + 1 < pieces ? expected / pieces * (i + 1) : expected;
    std::size_t at = first;
    while (at < end) {
      long n = files.readAt(handle, data->data() + at, end - at, at);
      // A 0 here means the file ended before its size at open. One short piece discards the work
      // of all, and the reading in order starts over.
      if (n <= 0) {
        whole = false;
        return;
      }
      at += static_cast<std::size_t>(n);
    }
    const void* found =
        std::memchr(data->data() + first, kEndMarker, end - first);
    if (found != nullptr) {
      markers[i] = static_cast<std::size_t>(static_cast<const char*>(found) -
                                            data->data());
    }
  });
  if (whole) {
    got = expected;
    // Bytes that the reading in order adds lie beyond this count and have not been searched for
    // the marker.
    result.searched = expected;
    for (std::size_t m : markers) {
      // npos is the largest value, so pieces without a marker never win and the earliest find in
      // the file remains.
      result.marker = std::min(result.marker, m);
    }
    // If the position cannot be moved past the pieces, reading in order would append the same
    // bytes again, so they are dropped first.
    if (files.seek(handle, static_cast<long long>(got)) < 0) {
      got = 0;
      result.searched = 0;
      result.marker = std::string_view::npos;
    }
  }
  // Positional reads leave the file position at the start, where reading
  // in order begins again when they did not give the whole file (on a pipe,
  // say, which cannot be sought).
  for (;;) {
    if (got == data->capacity()) {
      data->resize(got);
      // A full buffer of 100 MiB asks for 158 MiB: half as much again plus kGrowth.
      data->reserve(got + got / 2 + kGrowth);  // it grew since
    }
    long n = files.read(handle, data->data() + got, data->capacity() - got);
    if (n < 0) {
      // Bytes read before the failure stay in `data`; the flag tells the caller that they may not
      // be all.
      record.keptReadError = static_cast<int>(-n);
      result.failed = true;
      break;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  data->resize(got);
  return result;
}

void WholeFile::clear() {
  // Emptied first, since it points into the view or the buffer released next.
  bytes_ = {};
  view_.reset();
  read_.clear();
}

WholeRead viewWholeChannel(Runtime& rt, int channel, TaskPool& pool,
                           std::size_t threads, WholeFile* file) {
  file->clear();
  ChannelRecord& record = openRecord(rt, channel);
  FileSystem& files = rt.platform.files;
  const int handle = record.handle;
  auto expected = static_cast<std::size_t>(record.opened.size);
  int error = 0;

  // A size of 0 at open asks for no view; the reading in order then finds whatever the file holds.
  // A view that is refused ends there too, whatever its error.
  std::unique_ptr<FileView> view =
      expected > 0 ? files.view(handle, expected, &error) : nullptr;
  if (view != nullptr) {
    // Searching every piece for the marker also brings all of the file in,
    // side by side.
    std::size_t pieces = std::clamp<std::size_t>(expected >> 23, 1, threads);
    std::vector<std::size_t> markers(pieces, std::string_view::npos);
    const char* data = view->data();
    pool.run(pieces, [&](std::size_t i) {
      std::size_t first = expected / pieces * i;
      std::size_t end = i + 1 < pieces ? expected / pieces * (i + 1) : expected;
      const void* found = std::memchr(data + first, kEndMarker, end - first);
      if (found != nullptr) {
        markers[i] =
            static_cast<std::size_t>(static_cast<const char*>(found) - data);
      }
    });
    WholeRead result;
    result.marker = std::string_view::npos;
    result.searched = expected;
    for (std::size_t m : markers) {
      result.marker = std::min(result.marker, m);
    }
    // Nothing more may follow what was viewed, as the reading in order
    // after the pieces finds; the position is left where it leaves it.
    long more = 1;  // where the position cannot be put: read instead
    if (files.seek(handle, static_cast<long long>(expected)) >= 0) {
      char probe = 0;
      more = files.read(handle, &probe, 1);
    }
    if (more < 0) {
      record.keptReadError = static_cast<int>(-more);
      result.failed = true;
    }
    // Asked only after the search has touched every piece. A failed probe still keeps the view,
    // with `failed` set, as a failed read in order keeps its bytes.
    if (more <= 0 && !view->faulted()) {
      file->view_ = std::move(view);
      file->bytes_ = std::string_view(data, expected);
      return result;
    }
    // The file grew, or its bytes could not all be had: read as it stands.
    view.reset();
    // The probe may have moved the position, and readWholeChannel counts on the start when its
    // pieces fall short.
    files.seek(handle, 0);
  }
  WholeRead result = readWholeChannel(rt, channel, pool, threads, &file->read_);
  file->bytes_ = file->read_;
  return result;
}

void markReadFileChanged(Runtime& rt, int channel) {
  const ChannelRecord& record = openRecord(rt, channel);
  // No stop at the first match: each entry under the same completed name is marked.
  for (ReadFile& file : rt.channels.readFiles) {
    if (file.completedName == record.completedName) {
      file.changed = true;
    }
  }
}

ChannelRecord& channelRecordOf(Runtime& rt, int channel) {
  return openRecord(rt, channel);
}

// Returns the bytes written; a count below `size` is the only sign of a failure, as the error
// itself is not kept.
std::size_t writeBeside(Runtime& rt, ChannelRecord& record, const char* bytes,
                        std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    long n = rt.platform.files.write(record.handle, bytes + done, size - done);
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void startWriteBack(Runtime& rt, ChannelRecord& record) {
  rt.platform.files.startWriteBack(record.handle);
}

void syncBeside(Runtime& rt, ChannelRecord& record) {
  int status = rt.platform.files.sync(record.handle);
  // The first failure stays; later syncs, failed or not, do not replace it.
  if (status < 0 && record.syncBesideError == 0) {
    record.syncBesideError = -status;
  }
}

int takeSyncFailureBeside(Runtime& rt, const std::string& completed) {
  auto& kept = rt.channels.syncFailuresBeside;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->completedName == completed) {
      // Copied before the erase ends the entry. Each failure is thus handed out once, and a name
      // with none left gives 0.
      int error = it->error;
      kept.erase(it);
      return error;
    }
  }
  return 0;
}
