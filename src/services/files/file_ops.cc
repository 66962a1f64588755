#include "services/files/file_ops.h"

#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_errors.h"
#include "services/files/names.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"

namespace {

// The file a new one replaces, as the run has it open for reading, or else
// as it is now; false when there is none.
bool replacedFileInfo(Runtime& rt, std::string_view replaced, FileInfo* info) {
  std::string completed = completeName(replaced);
  for (const auto& record : rt.channels.slots) {
    if (record && record->mode == ChannelMode::reading &&
        record->completedName == completed) {
      *info = record->opened;
      return true;
    }
  }
  std::string stored = findStoredName(rt, completed);
  if (stored.empty()) {
    return false;
  }
  int status = rt.platform.files.lookUp(stored, true, info);
  if (status < 0) {
    // A dangling link is a missing file, which its own read will find.
    if (isMissingFile(-status)) {
      return false;
    }
    raiseFailure(failureFor(FileOperation::access, -status));
  }
  std::string why = readRefusal(stored, *info);
  if (!why.empty()) {
    raiseFailureSaying(rt, 75, std::move(why));
  }
  return true;
}

// The new file is the successor of the one it replaces: the same owner,
// group and permission bits. Without the right to give a file away the
// group may still be ours to give; the owner then stays, and the run goes
// on.
int takeOwnerAndMode(FileSystem& files, int handle, const FileInfo& like) {
  int status = files.changeOwner(handle, like.owner, like.group);
  if (status < 0 && isRefused(-status)) {
    status = files.changeOwner(handle, kUnchangedOwner, like.group);
    if (status < 0 && isRefused(-status)) {
      status = 0;
    }
  }
  return status < 0 ? status : files.changeMode(handle, like.mode & 0777);
}

}  // namespace

void lockDirectory(Runtime& rt) {
  int status = rt.platform.files.lockDirectory();
  if (status == 0) {
    return;
  }
  if (FailureCode code = failureFor(FileOperation::lock, -status); code == 70) {
    raiseFailureSaying(rt, code,
                       "another run is using this directory; nothing was "
                       "touched");
  }
  raiseFailureSaying(rt, 75,
                     "this directory cannot be locked against a second run; "
                     "nothing was touched");
}

void renameFile(Runtime& rt, std::string_view oldName,
                std::string_view newName) {
  std::string target = completeName(newName);
  if (isWildcard(target)) {
    raiseFailure(64);
  }
  if (nameIsOpen(rt, target)) {
    raiseFailure(55);
  }
  std::string source = completeName(oldName);
  if (isWildcard(source)) {
    raiseFailure(64);
  }
  if (nameIsOpen(rt, source)) {
    raiseFailure(55);
  }
  std::string stored = findStoredName(rt, source);
  std::string what = "cannot rename " +
                     (stored.empty() ? std::string(oldName) : stored) + " to " +
                     target;
  if (stored.empty()) {
    raiseFileFailure(rt, 53, what);
  }
  if (std::string existing = findStoredName(rt, target); !existing.empty()) {
    bool backup =
        target.size() > 4 && target.compare(target.size() - 4, 4, ".TCR") == 0;
    raiseFailureSaying(rt, 58,
                       what + ": " + existing + " already exists" +
                           (backup ? " (a backup of an earlier run); move it "
                                     "away or use --archive DIR"
                                   : "; move it away"));
  }
  int status = rt.platform.files.rename(stored, target);
  forgetListing(rt);
  if (status < 0) {
    int error = -status;
    switch (FailureCode code = failureFor(FileOperation::rename, error)) {
      case 53:
      case 76:
        raiseFileFailure(rt, code, what, error);
      case 58:
        raiseFailureSaying(
            rt, code,
            isAlreadyThere(error)
                ? what + ": " + target + " appeared meanwhile; move it away"
                : what + ": " + errorText(error) +
                      "; check the mode of the directory");
      case 74:
        raiseFailureSaying(rt, code, what + ": " + errorText(error));
      default:
        raiseFailure(code);
    }
  }
}

void removeFile(Runtime& rt, std::string_view name) {
  std::string stored = findStoredName(rt, completeName(name));
  if (stored.empty()) {
    return;
  }
  int status = rt.platform.files.remove(stored);
  forgetListing(rt);
  if (status < 0 && !isMissingFile(-status)) {
    raiseFileFailure(rt, failureFor(FileOperation::access, -status),
                     "cannot remove " + stored, -status);
  }
}

void createEmptyFile(Runtime& rt, std::string_view name,
                     std::string_view replaced) {
  FileInfo like;
  bool haveLike = replacedFileInfo(rt, replaced, &like);
  std::string completed = completeName(name);
  std::string stored = findStoredName(rt, completed);
  if (stored.empty()) {
    stored = completed;
  }
  FileSystem& files = rt.platform.files;
  int handle = files.open(stored, OpenMode::createEmpty);
  forgetListing(rt);
  std::string what = "cannot create " + stored + " empty";
  if (handle < 0) {
    refuseUnlessPlain(rt, stored);
    raiseFileFailure(rt, failureFor(FileOperation::createEmpty, -handle), what,
                     -handle);
  }
  // Checked before a byte is cut: the name may have been swapped meanwhile.
  FileInfo info;
  int status = files.info(handle, &info);
  std::string why = status == 0 ? writeRefusal(stored, info) : "";
  if (status == 0 && why.empty()) {
    status = files.truncate(handle);
  }
  if (status == 0 && haveLike) {
    status = takeOwnerAndMode(files, handle, like);
  }
  if (status < 0 || !why.empty()) {
    files.close(handle);
    if (!why.empty()) {
      raiseFailureSaying(rt, 75, std::move(why));
    }
    raiseFailure(failureFor(FileOperation::access, -status));
  }
  status = files.close(handle);
  if (status < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::closeCreated, -status), what,
                     -status);
  }
  std::erase_if(rt.channels.emptiedFiles, [&](const EmptiedFile& file) {
    return file.completedName == completed;
  });
  rt.channels.emptiedFiles.push_back({completed, info});
}

void checkUnchangedSinceRead(Runtime& rt, std::string_view name) {
  std::string completed = completeName(name);
  for (const ReadFile& file : rt.channels.readFiles) {
    if (file.completedName != completed) {
      continue;
    }
    std::string stored = findStoredName(rt, completed);
    FileInfo now;
    bool gone = stored.empty();
    if (!gone) {
      int status = rt.platform.files.lookUp(stored, true, &now);
      if (status < 0 && !isMissingFile(-status)) {
        raiseFailure(failureFor(FileOperation::access, -status));
      }
      gone = status < 0;
    }
    if (gone || file.changed || !sameFileState(file.identity, now)) {
      raiseFailureSaying(rt, 75,
                         (gone ? completed : stored) +
                             " changed during the run; nothing was rotated, "
                             "so that change is not lost");
    }
    return;
  }
}

void checkStillTheFileWritten(Runtime& rt, std::string_view name) {
  std::string completed = completeName(name);
  if (!wasEmptiedByRun(rt, completed)) {
    return;
  }
  std::string stored = findStoredName(rt, completed);
  if (stored.empty()) {
    return;  // the rename meets it as missing
  }
  FileInfo now;
  if (int looked = rt.platform.files.lookUp(stored, false, &now); looked < 0) {
    raiseFailure(failureFor(FileOperation::access, -looked));
  }
  if (std::string why = swapRefusal(rt, completed, stored, now); !why.empty()) {
    raiseFailureSaying(rt, 75, std::move(why));
  }
}

void syncFile(Runtime& rt, std::string_view name) {
  std::string completed = completeName(name);
  int failedBefore = takeSyncFailureBeside(rt, completed);
  std::string stored = findStoredName(rt, completed);
  std::string what = "cannot put " +
                     (stored.empty() ? std::string(name) : stored) +
                     " on the disk";
  if (stored.empty()) {
    raiseFileFailure(rt, 53, what);
  }
  FileSystem& files = rt.platform.files;
  int handle = files.open(stored, OpenMode::readOnly);
  if (handle < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::openForSync, -handle), what,
                     -handle);
  }
  int status = files.sync(handle);
  files.close(handle);
  if (status == 0 && failedBefore != 0) {
    status = -failedBefore;
  }
  if (status < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::sync, -status), what,
                     -status);
  }
}

void syncDirectory(Runtime& rt) {
  int status = rt.platform.files.syncDirectory();
  if (status < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::sync, -status),
                     "cannot put the current directory on the disk", -status);
  }
}
