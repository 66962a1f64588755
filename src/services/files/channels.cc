/*
 * Keeps the table of numbered channels: an open turns a name into a handle plus a record in a
 * slot, and a close writes out waiting bytes, frees the slot and closes the handle. Reading opens
 * also enter the file's state in a list for the run, so that later opens can be compared with it.
 * Appending opens go through the run's own new files first, then through stored names, and end
 * with the handle placed at the end marker or the end of the data. Failures are raised, not
 * returned, so each path gives back the handle or record it holds before raising, except a failed
 * positioning seek.
 */
#include "services/files/channels.h"

#include <algorithm>
#include <cstring>

#include "services/files/file_diagnostics.h"
#include "services/files/file_errors.h"
#include "services/files/line_write.h"
#include "services/files/names.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"

namespace {

constexpr std::size_t kPositioningWindow = 128;

// Notes what a reading open found, so that a change is seen before the
// rotation.
void rememberRead(Runtime& rt, const std::string& completed,
                  const std::string& stored, const FileInfo& info) {
  // The entry keeps the state the first open found, and each later open is compared with that, not
  // with the one before. Once set, `changed` stays set, even if a later open finds the first state
  // again.
  for (ReadFile& file : rt.channels.readFiles) {
    if (file.completedName == completed) {
      file.changed = file.changed || !sameFileState(file.identity, info);
      return;
    }
  }
  rt.channels.readFiles.push_back({completed, stored, info, false});
}

// Returns a handle open for reading and writing, and fills `stored` and `info`; every failure is
// raised with the handle already closed. A name in the new-file table gets a duplicate of the held
// handle, and any other name is looked up, created if absent, then opened and checked.
int openForAppending(Runtime& rt, const std::string& completed,
                     std::string* stored, FileInfo* info) {
  FileSystem& files = rt.platform.files;
  if (NewFile* fresh = findNewFile(rt, completed)) {
    // The run's own new file, reached through its handle, never its name.
    *stored = completed;
    int handle = files.duplicate(fresh->handle);
    if (handle < 0) {
      raiseFileFailure(rt, failureFor(FileOperation::openForAppending, -handle),
                       "cannot open " + completed + " for writing", -handle);
    }
    int status = files.info(handle, info);
    if (status < 0) {
      files.close(handle);
      raiseFailure(failureFor(FileOperation::access, -status));
    }
    return handle;
  }
  *stored = findStoredName(rt, completed);
  // No stored name matches, so the file is made under the completed name. If another writer made
  // it in the meantime, that is no failure: the open below takes whatever stands there and puts it
  // through the same checks as an existing file.
  if (stored->empty()) {
    *stored = completed;
    int created = files.open(completed, OpenMode::createNew);
    if (created < 0 && !isAlreadyThere(-created)) {
      raiseFileFailure(rt, failureFor(FileOperation::create, -created),
                       "cannot create " + completed, -created);
    }
    // The cached listing was taken before this name existed, so it is dropped in both cases,
    // created here or found already there.
    forgetListing(rt);
    if (created >= 0) {
      files.close(created);
    }
  }
  // Read access is needed as well as write, because positionForAppending reads the tail of the
  // file through this handle.
  int handle = files.open(*stored, OpenMode::readWrite);
  std::string what = "cannot open " + *stored + " for writing";
  if (handle >= 0) {
    int status = files.info(handle, info);
    // An empty `why` means two things: the file is acceptable, or its state could not be had. The
    // status tells them apart, and in the second case the general access failure is raised below.
    std::string why = status == 0 ? writeRefusal(*stored, *info) : "";
    if (status == 0 && why.empty()) {
      return handle;
    }
    files.close(handle);
    if (!why.empty()) {
      raiseFailureSaying(rt, kPathFileAccessError, std::move(why));
    }
    raiseFileFailure(rt, kPathFileAccessError, what);
  }
  refuseUnlessPlain(rt, *stored);
  if (isRefused(-handle)) {
    // A file we may write but not read says so through a write-only open.
    int writeOnly = files.open(*stored, OpenMode::writeOnly);
    if (writeOnly >= 0) {
      files.close(writeOnly);
      raiseFileFailure(rt, failureFor(FileOperation::openForAppending, -handle),
                       what, -handle);
    }
    // Both opens were refused, so the failure comes from the write-only attempt's error, not from
    // the first one's.
    raiseFileFailure(rt, failureFor(FileOperation::access, -writeOnly), what,
                     -writeOnly);
  }
  raiseFileFailure(rt, failureFor(FileOperation::openForAppending, -handle),
                   what, -handle);
}

// Finds where appending starts: at the first end marker of the last 128
// bytes, or at the end of the file.
void positionForAppending(Runtime& rt, int channel, ChannelRecord& record) {
  FileSystem& files = rt.platform.files;
  const FileInfo& info = record.opened;
  if (info.size == 0) {
    return;
  }
  // A file of 1000 bytes is searched from 872; one of 128 bytes or fewer is searched from 0,
  // without a seek.
  std::uint64_t start =
      info.size > kPositioningWindow ? info.size - kPositioningWindow : 0;
  // A fresh handle already stands at the start of the file.
  if (start > 0 &&
      files.seek(record.handle, static_cast<long long>(start)) < 0) {
    raiseFailure(
        kBadRecordNumber);  // the channel stays open, as the platform left it
  }
  char window[kPositioningWindow];
  std::size_t got = 0;
  // A read may give fewer bytes than asked for, so reading goes on until the window is full or the
  // file ends.
  while (got < sizeof window) {
    long n = files.read(record.handle, window + got, sizeof window - got);
    if (n < 0) {
      // The message is built first, since releasing the channel destroys `record` and the name in
      // it.
      std::string what = "cannot read " + record.storedName;
      files.close(record.handle);
      releaseChannel(rt, channel);
      int error = static_cast<int>(-n);
      raiseFileFailure(rt, failureFor(FileOperation::access, error), what,
                       error);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  const char* marker =
      static_cast<const char*>(std::memchr(window, kEndMarker, got));
  // With `start` at 872 and the marker at window[100], writing begins at 972, on the marker
  // itself.
  std::uint64_t at = marker != nullptr
                         ? start + static_cast<std::uint64_t>(marker - window)
                         : start + got;
  // Without a marker the read has left the handle where writing begins.
  if (marker != nullptr &&
      files.seek(record.handle, static_cast<long long>(at)) < 0) {
    raiseFailure(kBadRecordNumber);
  }
}

}  // namespace

ChannelRecord* findChannel(Runtime& rt, int channel) {
  // Slot 0 exists in the array but is never handed out.
  if (channel < 1 || channel > 255) {
    return nullptr;
  }
  return rt.channels.slots[static_cast<std::size_t>(channel)].get();
}

bool nameIsOpen(Runtime& rt, const std::string& completed) {
  for (const auto& record : rt.channels.slots) {
    if (record && record->completedName == completed) {
      return true;
    }
  }
  return false;
}

void releaseChannel(Runtime& rt, int channel) {
  auto& slot = rt.channels.slots[static_cast<std::size_t>(channel)];
  // The record is about to go, so a failed sync is moved to the table under the completed name,
  // where it outlives the channel.
  if (slot && slot->syncBesideError != 0) {
    rt.channels.syncFailuresBeside.push_back(
        {slot->completedName, slot->syncBesideError});
  }
  slot.reset();
}

const FileInfo& openedFileInfo(Runtime& rt, int channel) {
  return findChannel(rt, channel)->opened;
}

bool sameFileState(const FileInfo& a, const FileInfo& b) {
  // A replacement with identical contents still counts as different, because its inode differs.
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs;
}

NewFile* findNewFile(Runtime& rt, const std::string& completed) {
  for (NewFile& file : rt.channels.newFiles) {
    if (file.completedName == completed) {
      return &file;
    }
  }
  return nullptr;
}

std::string swapRefusal(Runtime& rt, const std::string& completed,
                        const std::string& stored, const FileInfo& now) {
  NewFile* file = findNewFile(rt, completed);
  // Only device and inode are compared: size and modification time change as the run writes its
  // own file. A name that is not one of the run's new files gives no refusal.
  if (file != nullptr && (file->identity.device != now.device ||
                          file->identity.inode != now.inode)) {
    return stored +
           " is not the file this run wrote: another file was put under its "
           "name during the run; refusing to make it live";
  }
  return "";
}

void openChannel(Runtime& rt, std::string_view name, int channel,
                 ChannelMode mode) {
  if (name.empty()) {
    raiseFailure(kBadFileNameOrNumber);
  }
  bool device = isDeviceName(name);
  std::string completed;
  if (!device) {
    completed = completeName(name);
    if (isWildcard(completed)) {
      raiseFailure(kBadFileName);
    }
  }
  // The order of these checks decides which failure is raised when several apply. A device name
  // passes through the channel number checks and is refused only after them.
  if (channel == 0 || channel > 255 || channel < -1) {
    raiseFailure(kBadFileNameOrNumber);
  }
  if (channel == -1) {
    // No caller passes it; take it as "the lowest free number".
    channel = 1;
    // With 1 and 2 open this gives 3; with all 255 open it stops at 256 and raises.
    while (channel <= 255 && findChannel(rt, channel) != nullptr) {
      ++channel;
    }
    if (channel > 255) {
      raiseFailure(kTooManyFiles);
    }
  }
  if (findChannel(rt, channel) != nullptr) {
    raiseFailure(kFileAlreadyOpen);
  }
  // Only an appending open minds that the name is open already; several channels may read one
  // file.
  if (mode == ChannelMode::appending && !device && nameIsOpen(rt, completed)) {
    raiseFailure(kFileAlreadyOpen);
  }
  if (device) {
    raiseFailure(kDeviceUnavailable);
  }

  FileSystem& files = rt.platform.files;
  std::string stored;
  FileInfo info;
  int handle;
  if (mode == ChannelMode::reading) {
    stored = findStoredName(rt, completed);
    std::string what = "cannot open " +
                       (stored.empty() ? liveFileName(name) : stored) +
                       " for reading";
    if (stored.empty()) {
      raiseFileFailure(rt, kFileNotFound, what);
    }
    handle = files.open(stored, OpenMode::readOnly);
    if (handle < 0) {
      raiseFileFailure(rt, failureFor(FileOperation::openForReading, -handle),
                       what, -handle);
    }
    int status = files.info(handle, &info);
    std::string why = status == 0 ? readRefusal(stored, info) : "";
    if (status == 0 && why.empty()) {
      why = followRefusal(rt, stored, info);
    }
    if (status < 0 || !why.empty()) {
      // No record owns the handle yet, so it is passed along to be closed.
      closeAndRaise(rt, handle, std::move(why), what, -status);
    }
    rememberRead(rt, completed, stored, info);
  } else {
    handle = openForAppending(rt, completed, &stored, &info);
  }

  auto record = std::make_unique<ChannelRecord>();
  record->mode = mode;
  record->handle = handle;
  record->completedName = std::move(completed);
  record->storedName = std::move(stored);
  record->opened = info;
  ChannelRecord& ref = *record;
  // The record enters the table before positioning, because a failed read there releases the
  // channel by its number. `ref` stays valid, as only the pointer moves.
  rt.channels.slots[static_cast<std::size_t>(channel)] = std::move(record);
  if (mode == ChannelMode::reading) {
    // The buffer comes with the first block read.
  } else {
    ref.buffer.reset(new char[kWriteBlockSize]);
    ref.capacity = kWriteBlockSize;
    positionForAppending(rt, channel, ref);
  }
}

void closeChannels(Runtime& rt, std::initializer_list<int> channels) {
  // closeAll calls back with one number at a time, so this branch is not entered again.
  if (channels.size() == 0) {
    closeAll(rt);
    return;
  }
  for (int channel : channels) {
    ChannelRecord* record = findChannel(rt, channel);
    if (record == nullptr) {
      continue;
    }
    // `position` counts waiting bytes only when appending; when reading it is the next byte to
    // take, so the mode is tested too.
    if (record->mode == ChannelMode::appending && record->position > 0) {
      flushBlock(rt, channel, *record, OnWriteFailure::close);
    }
    // Handle and message are copied out before the release frees the record. The number is free by
    // the time a failed close is raised.
    int handle = record->handle;
    std::string what = "cannot close " + record->storedName;
    releaseChannel(rt, channel);
    int status = rt.platform.files.close(handle);
    if (status < 0) {
      int error = -status;
      raiseFileFailure(rt, failureFor(FileOperation::closeChannel, error), what,
                       error);
    }
  }
}

void closeAll(Runtime& rt) {
  for (int channel = 1; channel <= 255; ++channel) {
    if (findChannel(rt, channel) != nullptr) {
      closeChannels(rt, {channel});
    }
  }
}
