/*
 * Carries out the steps on whole files with which a run reads, replaces and renames files in its
 * directory. A new file is made by createEmptyFile, kept in `rt.channels.newFiles` with its open
 * handle, given its name by linkNewFile, and let go by dropNewFile, releaseNewFiles or
 * keepNewFilesWritten. Platform calls answer with a negative errno, which failureFor turns into
 * the failure number to raise; the raising functions are relied on not to return. Whatever adds,
 * renames or removes a name is followed by forgetListing, so that later look-ups do not work from
 * old names.
 */
#include "services/files/file_ops.h"

#include <memory>

#include "platform/digest.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_errors.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"

namespace {

// The file a new one replaces, as the run has it open for reading, or else
// as it is now; false when there is none.
bool replacedFileInfo(Runtime& rt, std::string_view replaced, FileInfo* info) {
  std::string completed = completeName(replaced);
  // The record of the reading open is preferred to a fresh look-up, because the name may by now
  // reach a different file from the one the run is reading.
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
    raiseFileFailure(rt, failureFor(FileOperation::access, -status),
                     "cannot look at " + stored, -status);
  }
  // Both checks answer with the reason for refusing, and an empty text means no objection. The
  // second is asked only when the first has none.
  std::string why = readRefusal(stored, *info);
  if (why.empty()) {
    why = followRefusal(rt, stored, *info);
  }
  if (!why.empty()) {
    raiseFailureSaying(rt, kPathFileAccessError, std::move(why));
  }
  return true;
}

// The new file is the successor of the one it replaces: the same owner,
// group and permission bits.
int takeOwnerAndMode(FileSystem& files, int handle, const FileInfo& like) {
  // Owner and group come before the mode: if 0640 were set first, the group the file was made with
  // could read it until the group changed. The mask keeps only the nine permission bits, so 04755
  // becomes 0755.
  int status = takeOwner(files, handle, like);
  return status < 0 ? status : files.changeMode(handle, like.mode & 0777);
}

}  // namespace

// Tries owner and group together, then the group alone, and settles for neither. Only a refusal
// such as EPERM leads on to the next step; another error, such as EIO, goes back to the caller
// from whichever try met it.
int takeOwner(FileSystem& files, int handle, const FileInfo& like) {
  int status = files.changeOwner(handle, like.owner, like.group);
  if (status < 0 && isRefused(-status)) {
    // Without the right to give a file away the group may still be ours to
    // give; the owner then stays, and the run goes on.
    status = files.changeOwner(handle, kUnchangedOwner, like.group);
    if (status < 0 && isRefused(-status)) {
      status = 0;
    }
  }
  return status;
}

// The failure number alone does not settle the cause: EAGAIN and ENOLCK both give 70, but only the
// first means that another holder has the lock. The second question separates them, and ENOLCK
// ends in the last message instead.
void lockDirectory(Runtime& rt) {
  int status = rt.platform.files.lockDirectory();
  if (status == 0) {
    return;
  }
  // A filesystem that offers no locks (ENOLCK and the like) is no sign of
  // another run, and waiting for one would not help.
  if (FailureCode code = failureFor(FileOperation::lock, -status);
      code == kPermissionDenied && !isLockUnavailable(-status)) {
    raiseFailureSaying(rt, code,
                       "another run is using this directory; nothing was "
                       "touched");
  }
  // Running out of descriptors says nothing about locks, so it gets its own message rather than
  // the one about a directory that cannot be locked.
  if (isOutOfDescriptors(-status)) {
    raiseFileFailure(rt, kPathFileAccessError,
                     "cannot open the current directory", -status);
  }
  raiseFailureSaying(rt, kPathFileAccessError,
                     "this directory cannot be locked against a second run; "
                     "nothing was touched");
}

void renameFile(Runtime& rt, std::string_view oldName,
                std::string_view newName) {
  // The new name is checked in full before the old one, which decides the failure when both are
  // bad: an open target with a wildcard source raises kFileAlreadyOpen, not kBadFileName.
  std::string target = completeName(newName);
  if (isWildcard(target)) {
    raiseFailure(kBadFileName);
  }
  if (nameIsOpen(rt, target)) {
    raiseFailure(kFileAlreadyOpen);
  }
  std::string source = completeName(oldName);
  if (isWildcard(source)) {
    raiseFailure(kBadFileName);
  }
  if (nameIsOpen(rt, source)) {
    raiseFailure(kFileAlreadyOpen);
  }
  std::string stored = findStoredName(rt, source);
  std::string what = "cannot rename " +
                     (stored.empty() ? std::string(oldName) : stored) + " to " +
                     target;
  if (stored.empty()) {
    raiseFileFailure(rt, kFileNotFound, what);
  }
  // Finds a taken name early, while the message can still say which file is in the way and whether
  // it is a backup. A name that appears after this look is left to the rename itself, whose error
  // is handled below.
  if (std::string existing = findStoredName(rt, target); !existing.empty()) {
    bool backup = isRotationBackup(target);
    raiseFailureSaying(rt, kFileAlreadyExists,
                       what + ": " + existing + " already exists" +
                           (backup ? " (a backup of an earlier run); move it "
                                     "away or use --archive DIR"
                                   : "; move it away"));
  }
  int status = rt.platform.files.rename(stored, target);
  // Comes before the status is examined, because the raises below leave the function and the old
  // listing would otherwise survive a failed rename.
  forgetListing(rt);
  if (status < 0) {
    int error = -status;
    // The cases need no break, since each ends in a raise. kFileAlreadyExists can stand for more
    // than a taken name, so isAlreadyThere chooses between the two texts.
    switch (FailureCode code = failureFor(FileOperation::rename, error)) {
      case kFileNotFound:
      case kPathNotFound:
        raiseFileFailure(rt, code, what, error);
      case kFileAlreadyExists:
        raiseFailureSaying(
            rt, code,
            isAlreadyThere(error)
                ? what + ": " + target + " appeared meanwhile; move it away"
                : what + ": " + errorText(error) +
                      "; check the mode of the directory");
      case kPermissionDenied:
        raiseFailureSaying(
            rt, code,
            what + ": " + errorText(error) +
                "; check the owner and mode of the directory (where it is "
                "sticky, only the file's owner or root may rename it)");
      case kRenameAcrossDisks:
        raiseFailureSaying(rt, code, what + ": " + errorText(error));
      default:
        raiseFailure(code);
    }
  }
}

// A missing file counts as success both times it can show up: when the look-up finds no name, and
// when the file vanishes between the look-up and the remove.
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
  // Asked before anything is dropped or removed, so that a refusal of the replaced file leaves an
  // earlier new file and the directory as they were.
  bool haveLike = replacedFileInfo(rt, replaced, &like);
  std::string completed = completeName(name);
  FileSystem& files = rt.platform.files;
  // Keeps the table at one new file per name, which dropNewFile and the searches by name count on.
  // If that earlier file had its name, the name goes too.
  dropNewFile(rt, completed);
  // What holds the name was left by an earlier run, or put there by a
  // writer of the directory: a plain file of one name goes, anything else
  // is refused before anything is cut or written.
  if (std::string stored = findStoredName(rt, completed); !stored.empty()) {
    FileInfo entry;
    // Looks at the entry itself and not at what a link leads to, unlike the look-up in
    // replacedFileInfo: it is the entry that would be removed.
    int looked = files.lookUp(stored, false, &entry);
    if (looked == 0) {
      if (std::string why = writeRefusal(stored, entry); !why.empty()) {
        raiseFailureSaying(rt, kPathFileAccessError, std::move(why));
      }
      int removed = files.remove(stored);
      forgetListing(rt);
      if (removed < 0 && !isMissingFile(-removed)) {
        raiseFileFailure(rt, failureFor(FileOperation::access, -removed),
                         "cannot remove " + stored + " left by an earlier run",
                         -removed);
      }
    } else if (!isMissingFile(-looked)) {
      raiseFailure(failureFor(FileOperation::access, -looked));
    }
  }
  // A file with no name cannot be reached by anyone; where the file system
  // cannot make one, a name no one holds will do.
  NewFile made;
  made.completedName = completed;
  made.handle = files.createUnnamed();
  // Only a file system that lacks unnamed files leads to the second way. Other errors, such as
  // ENOSPC, go straight to the failures of a create, in that case 67.
  if (made.handle < 0 && isUnsupported(-made.handle)) {
    // The name was cleared above, so an exclusive create fails only if someone took it since, and
    // it never opens their file. Setting `named` makes linkNewFile pass this file by and
    // dropNewFile remove its name.
    made.handle = files.open(completed, OpenMode::createNew);
    made.named = made.handle >= 0;
    forgetListing(rt);
    if (made.handle < 0 && isAlreadyThere(-made.handle)) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         completed +
                             " was made again by someone else while the run "
                             "made it; refusing to write to it");
    }
  }
  std::string what = "cannot create " + completed + " empty";
  if (made.handle < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::createEmpty, -made.handle),
                     what, -made.handle);
  }
  // With nothing to replace, the file keeps the owner and mode it was made with. The identity is
  // read afterwards, so it describes the file with its final owner and mode.
  int status = haveLike ? takeOwnerAndMode(files, made.handle, like) : 0;
  if (status == 0) {
    status = files.info(made.handle, &made.identity);
  }
  if (status < 0) {
    // The file is not in the table yet, so none of the functions that close new files would reach
    // this handle.
    files.close(made.handle);
    raiseFailure(failureFor(FileOperation::access, -status));
  }
  made.digest = std::make_shared<GrowingFileDigest>(made.handle);
  // From here the table owns the handle, and it stays open until the file is dropped or released.
  rt.channels.newFiles.push_back(std::move(made));
}

// Calling this again is harmless, because `named` is set only once the link has succeeded. A
// failed link leaves the file in the table, still open and unnamed.
void linkNewFile(Runtime& rt, std::string_view name) {
  NewFile* file = findNewFile(rt, completeName(name));
  if (file == nullptr || file->named) {
    return;
  }
  int status = rt.platform.files.linkUnnamed(file->handle, file->completedName);
  forgetListing(rt);
  if (status < 0 && isAlreadyThere(-status)) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       file->completedName +
                           " was made by someone else during the run; "
                           "refusing to replace it or make it live");
  }
  if (status < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::create, -status),
                     "cannot give " + file->completedName + " its name",
                     -status);
  }
  file->named = true;
}

void dropNewFile(Runtime& rt, const std::string& completed) {
  std::vector<NewFile>& newFiles = rt.channels.newFiles;
  for (auto it = newFiles.begin(); it != newFiles.end(); ++it) {
    if (it->completedName != completed) {
      continue;
    }
    // Taken out of the table before the name is removed, since removeFile can raise and must not
    // leave behind an entry whose handle is closed.
    NewFile file = std::move(*it);
    newFiles.erase(it);
    // The digest was built on this handle, so it is let go before the handle is closed.
    file.digest.reset();
    rt.platform.files.close(file.handle);
    // An unnamed file has nothing in the directory to remove. Closing its handle is enough.
    if (file.named) {
      removeFile(rt, completed);
    }
    return;
  }
}

// A link that fails is passed over without a failure, so one taken name does not keep the other
// files from getting theirs. A file still unnamed afterwards is lost when its handle is closed.
void keepNewFilesWritten(Runtime& rt) {
  for (NewFile& file : rt.channels.newFiles) {
    // What a failed run wrote stays readable under its name, as it always
    // has; a name taken meanwhile keeps the other file.
    if (!file.named &&
        rt.platform.files.linkUnnamed(file.handle, file.completedName) == 0) {
      file.named = true;
    }
  }
  forgetListing(rt);
  releaseNewFiles(rt);
}

// Belongs after the last linkNewFile, syncFile or digest of a new file, as these work through the
// handles closed here.
void releaseNewFiles(Runtime& rt) {
  for (NewFile& file : rt.channels.newFiles) {
    file.digest.reset();
    rt.platform.files.close(file.handle);
  }
  rt.channels.newFiles.clear();
}

// A name the run never read has no record and passes without a check.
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
      // Opened and asked through the handle, as the reading open asked:
      // times from two different calls need not agree (a faked clock
      // answers one and not the other).
      FileSystem& files = rt.platform.files;
      int status = files.open(stored, OpenMode::readOnly);
      if (status >= 0) {
        int handle = status;
        status = files.info(handle, &now);
        files.close(handle);
      }
      // A file that vanished between the look-up and the open is treated as gone, like one with no
      // name at all. Other errors are raised, because they leave open whether the file changed.
      if (status < 0 && !isMissingFile(-status)) {
        raiseFileFailure(rt, failureFor(FileOperation::access, -status),
                         "cannot check " + stored + " for a change", -status);
      }
      gone = status < 0;
    }
    // `gone` is tested first because `now` holds nothing to compare in that case. `stored` may be
    // empty then too, so the message falls back on the name the file was read under.
    if (gone || file.changed || !sameFileState(file.identity, now)) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         (gone ? file.storedName : stored) +
                             " changed during the run; nothing was rotated, "
                             "so that change is not lost");
    }
    return;
  }
}

void checkStillTheFileWritten(Runtime& rt, std::string_view name) {
  std::string completed = completeName(name);
  NewFile* file = findNewFile(rt, completed);
  // A file without a name cannot have been swapped in the directory, so only named ones are
  // checked.
  if (file == nullptr || !file->named) {
    return;
  }
  std::string stored = findStoredName(rt, completed);
  if (stored.empty()) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       completed +
                           " was removed by someone else during the run; "
                           "nothing was rotated");
  }
  FileInfo now;
  // The entry itself is looked at, so a link put in place of the file is seen as a link and not as
  // the file it leads to.
  if (int looked = rt.platform.files.lookUp(stored, false, &now); looked < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::access, -looked),
                     "cannot look at " + stored, -looked);
  }
  if (std::string why = swapRefusal(rt, completed, stored, now); !why.empty()) {
    raiseFailureSaying(rt, kPathFileAccessError, std::move(why));
  }
}

void syncFile(Runtime& rt, std::string_view name) {
  std::string completed = completeName(name);
  // Collected first, and kept until this sync has its own result.
  int failedBefore = takeSyncFailureBeside(rt, completed);
  FileSystem& files = rt.platform.files;
  NewFile* file = findNewFile(rt, completed);
  // A new file may not be in the directory yet, so it goes by its completed name and no look-up is
  // made.
  std::string stored =
      file != nullptr ? completed : findStoredName(rt, completed);
  std::string what = "cannot put " +
                     (stored.empty() ? std::string(name) : stored) +
                     " on the disk";
  if (stored.empty()) {
    raiseFileFailure(rt, kFileNotFound, what);
  }
  int handle =
      file != nullptr ? file->handle : files.open(stored, OpenMode::readOnly);
  if (handle < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::openForSync, -handle), what,
                     -handle);
  }
  int status = files.sync(handle);
  // Only a handle opened here is closed; that of a new file belongs to the table and is still
  // needed.
  if (file == nullptr) {
    files.close(handle);
  }
  // An earlier failure counts only when this sync reports none. If ENOSPC was kept from before and
  // the sync now returns 0, the status becomes -ENOSPC and 61 is raised.
  if (status == 0 && failedBefore != 0) {
    status = -failedBefore;
  }
  if (status < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::sync, -status), what,
                     -status);
  }
}

std::string newFileDigest(Runtime& rt, NewFile& file) {
  int error = 0;
  std::string hash = file.digest->finish(&error);
  // An empty hash is the sign of failure, and `error` then holds the errno of the read.
  if (hash.empty()) {
    raiseFileFailure(rt, failureFor(FileOperation::access, error),
                     "cannot read " + file.completedName, error);
  }
  return hash;
}

// Reads pieces of up to 1 MiB into one heap buffer until a read gives 0 bytes. A file of 1,500,000
// bytes read in full pieces takes 1,048,576, then 451,424, then 0; an empty file gives the digest
// of no bytes.
std::string digestOfFile(Runtime& rt, int handle, const std::string& stored) {
  constexpr std::size_t kPiece = 1 << 20;
  std::unique_ptr<char[]> piece(new char[kPiece]);
  Sha256 hash;
  std::uint64_t offset = 0;
  for (;;) {
    long n = rt.platform.files.readAt(handle, piece.get(), kPiece, offset);
    if (n < 0) {
      raiseFileFailure(rt,
                       failureFor(FileOperation::access, static_cast<int>(-n)),
                       "cannot read " + stored, static_cast<int>(-n));
    }
    if (n == 0) {
      return hash.hexDigest();
    }
    hash.update(piece.get(), static_cast<std::size_t>(n));
    // Moves on by what was really read, so a short read neither skips nor repeats bytes.
    offset += static_cast<std::uint64_t>(n);
  }
}

// Syncing a file does not by itself secure its directory entry on POSIX systems, so a link or
// rename needs this step as well to outlast a crash.
void syncDirectory(Runtime& rt) {
  int status = rt.platform.files.syncDirectory();
  if (status < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::sync, -status),
                     "cannot put the current directory on the disk", -status);
  }
}
