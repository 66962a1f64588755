#include "services/files/file_diagnostics.h"

#include <utility>

#include "services/files/file_errors.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"

namespace {

const char* describe(FileKind kind) {
  switch (kind) {
    case FileKind::regular:
      return "a regular file";
    case FileKind::directory:
      return "a directory";
    case FileKind::symbolicLink:
      return "a symbolic link";
    case FileKind::fifo:
      return "a FIFO";
    case FileKind::device:
      return "a device";
    case FileKind::socket:
      return "a socket";
  }
  return "not a regular file";
}

}  // namespace

// Why a file may not be read, or empty. Anything but a regular file could
// block the run or never end.
std::string readRefusal(const std::string& stored, const FileInfo& info) {
  if (info.kind == FileKind::regular) {
    return "";
  }
  return stored + " is " + describe(info.kind) +
         ", not a regular file; refusing to read it";
}

// Why a file may not be created, emptied or appended to, or empty. Through
// a link, a FIFO, a device or a second name the bytes would land outside
// the directory's own files.
std::string writeRefusal(const std::string& stored, const FileInfo& info) {
  if (info.kind == FileKind::symbolicLink) {
    return stored + " is a symbolic link; refusing to write through it";
  }
  if (info.kind != FileKind::regular) {
    return stored + " is " + describe(info.kind) +
           ", not a regular file; refusing to write to it";
  }
  if (info.links > 1) {
    return stored + " has " + std::to_string(info.links) +
           " names (hard links); refusing to write to it";
  }
  return "";
}

// After a write open failed: a name that is no plain file is refused as
// such, whatever error the open met.
void refuseUnlessPlain(Runtime& rt, const std::string& stored) {
  FileInfo entry;
  if (rt.platform.files.lookUp(stored, false, &entry) == 0) {
    std::string why = writeRefusal(stored, entry);
    if (!why.empty()) {
      raiseFailureSaying(rt, kPathFileAccessError, std::move(why));
    }
  }
}

std::string followRefusal(Runtime& rt, const std::string& stored,
                          const FileInfo& opened) {
  FileSystem& files = rt.platform.files;
  FileInfo entry;
  if (files.lookUp(stored, false, &entry) != 0) {
    return stored + " went away while it was opened; refusing to read it";
  }
  FileInfo target = entry;
  if (entry.kind == FileKind::symbolicLink) {
    FileInfo directory;
    constexpr std::uint32_t kWritableByOthers = 0022;
    if (files.pathInfo(".", &directory) == 0 &&
        (directory.mode & kWritableByOthers) != 0 &&
        entry.owner != files.effectiveUser() &&
        entry.owner != directory.owner) {
      return stored + " is a symbolic link of another account (user " +
             std::to_string(entry.owner) +
             ") in a directory that others may write; refusing to follow it "
             "(make the link as the directory's owner, or put the file "
             "itself here)";
    }
    if (files.lookUp(stored, true, &target) != 0) {
      target = FileInfo{};
    }
  }
  if (target.device != opened.device || target.inode != opened.inode) {
    return stored + " changed while it was opened; refusing to read it";
  }
  return "";
}

void closeAndRaise(Runtime& rt, int handle, std::string refusal,
                   const std::string& what, int error) {
  rt.platform.files.close(handle);
  if (!refusal.empty()) {
    raiseFailureSaying(rt, kPathFileAccessError, std::move(refusal));
  }
  raiseFileFailure(rt, failureFor(FileOperation::access, error), what, error);
}

// Says on standard error what could not be done to which file and what to
// do about it, then raises `code`. `error` (an errno value) gives the
// reason when there is one.
[[noreturn]] void raiseFileFailure(Runtime& rt, FailureCode code,
                                   const std::string& what, int error) {
  std::string reason;
  std::string advice;
  switch (code) {
    case kFileNotFound:
      reason = "no such file, in any letter case, in the current directory";
      advice = "run in the directory that holds the Velmora files";
      break;
    case kTooManyFiles:
      reason = "no room for another file";
      advice = "make room on the disk and run again";
      break;
    case kDiskFull:
      reason = "the disk is full";
      advice = "make room on the disk and run again";
      break;
    case kPermissionDenied:
      reason = "it is locked or in use";
      advice = "run again when no other program holds it";
      break;
    case kPathNotFound:
      reason = "the directory is gone or not a directory";
      advice = "check the path of the current directory";
      break;
    default:
      reason = "access refused";
      advice = "check the owner and mode of the file and of the directory";
      break;
  }
  if (error != 0) {
    reason = errorText(error);
  }
  // Limits of the process, not of the disk or the file: the advice for the
  // number would send the sysop to the wrong place.
  if (isReadOnlyFilesystem(error)) {
    // No owner or mode lets anyone write a read-only mount.
    advice =
        "the filesystem is mounted read-only: remount it read-write, or run "
        "--dry-run, which only reads";
  } else if (isOverSizeLimit(error)) {
    advice = sizeLimitAdvice();
  } else if (isOutOfDescriptors(error)) {
    reason = "the run ran out of file descriptors (" + reason + ")";
    advice =
        "raise the limit of open files (ulimit -n, LimitNOFILE= of a "
        "service) to 64 or more and run again";
  }
  raiseFailureSaying(rt, code, what + ": " + reason + "; " + advice);
}
