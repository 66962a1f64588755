/*
 * Writes new files so that a failed step leaves nothing half written behind, and reads existing
 * ones whole, in pieces or up to a limit. HeldFile and UnfinishedFile work on handles opened
 * within a HeldFolder, while the functions for stored names open and close raw handles themselves.
 * An UnfinishedFile is created as NAME.new, filled through file() and writeWhole, then synced,
 * closed and renamed by place(); leaving scope before that removes it. File system calls report
 * failure as a negative errno, which is negated before it is raised or turned into text.
 */
#include "services/files/durable_file.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "services/files/channels.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_errors.h"
#include "services/files/file_ops.h"
#include "services/files/names.h"
#include "services/files/write_fully.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"

namespace {

// The size readPiece asks for at a time, and the spare room readWholeFile keeps beyond the bytes
// it expects.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The stored file `stored` opened for reading; raises as an open for
// reading would.
int openStoredForReading(Runtime& rt, const std::string& stored) {
  int handle = rt.platform.files.open(stored, OpenMode::readOnly);
  if (handle < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::openForReading, -handle),
                     "cannot read " + stored, -handle);
  }
  return handle;
}

}  // namespace

// The source is left with no file system and handle -1, so its destructor closes nothing and the
// handle keeps a single owner.
HeldFile::HeldFile(HeldFile&& other) noexcept
    : files_(std::exchange(other.files_, nullptr)),
      handle_(std::exchange(other.handle_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  // Without this check a move onto itself would close the handle and then go on holding its
  // number.
  if (this != &other) {
    if (files_ != nullptr && handle_ >= 0) {
      files_->close(handle_);
    }
    files_ = std::exchange(other.files_, nullptr);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (files_ != nullptr && handle_ >= 0) {
    files_->close(handle_);
  }
}

// Needs a HeldFile that holds a file: a default-constructed or moved-from one has no file system
// to call.
int HeldFile::close() {
  int status = files_->close(handle_);
  // Forgotten even when the close failed, so the destructor does not close a number that may by
  // then belong to another file.
  handle_ = -1;
  return status;
}

HeldFile createFileIn(Runtime& rt, const HeldFolder& folder,
                      const std::string& name) {
  int handle =
      rt.platform.files.openFileAt(folder.handle(), name, OpenMode::createNew);
  if (handle < 0) {
    raiseFolderFailure(rt, -handle,
                       "cannot open " + joinPath(folder.path(), name));
  }
  return HeldFile(rt.platform.files, handle);
}

// On false `*file` is left as it was; on success the move assignment closes whatever it held
// before.
bool openFileIn(Runtime& rt, const HeldFolder& folder, const std::string& name,
                const std::string& what, HeldFile* file) {
  int handle =
      rt.platform.files.openFileAt(folder.handle(), name, OpenMode::readOnly);
  if (handle < 0 && isNoFolder(-handle)) {
    return false;
  }
  if (handle < 0) {
    raiseFolderFailure(rt, -handle, what);
  }
  *file = HeldFile(rt.platform.files, handle);
  return true;
}

FileInfo infoOf(Runtime& rt, const HeldFile& file, const std::string& what) {
  FileInfo info;
  if (int status = rt.platform.files.info(file.handle(), &info); status < 0) {
    raiseFolderFailure(rt, -status, what);
  }
  return info;
}

void giveOwnerAndMode(Runtime& rt, const HeldFile& file, const FileInfo* like,
                      const std::string& path) {
  FileSystem& files = rt.platform.files;
  if (like != nullptr) {
    if (int status = takeOwner(files, file.handle(), *like); status < 0) {
      raiseFolderFailure(rt, -status, "cannot give " + path + " its owner");
    }
  }
  // Runs with or without `like`: without it the owner stays as created and the mode becomes 0600.
  if (int status =
          files.changeMode(file.handle(), like != nullptr ? like->mode : 0600);
      status < 0) {
    raiseFolderFailure(rt, -status, "cannot give " + path + " its mode");
  }
}

void writeWhole(Runtime& rt, const HeldFile& file, std::string_view bytes,
                const std::string& path) {
  std::size_t done = 0;
  // writeFully returns a positive errno, or 0, so the error is passed on without a change of sign.
  // The count in `done` is not needed, since a partial write raises anyway.
  if (int error = writeFully(rt.platform.files, file.handle(), bytes.data(),
                             bytes.size(), &done);
      error != 0) {
    raiseFolderFailure(rt, error, "cannot write " + path);
  }
}

bool readPiece(Runtime& rt, const HeldFile& file, std::string& piece,
               const std::string& what) {
  // Grown to full size to be read into, then cut to what came. A short read is not the end: false
  // comes with a read of 0 bytes, which leaves `piece` empty.
  piece.resize(kPiece);
  long got = rt.platform.files.read(file.handle(), piece.data(), piece.size());
  if (got < 0) {
    raiseFolderFailure(rt, static_cast<int>(-got), what);
  }
  piece.resize(static_cast<std::size_t>(got));
  return got > 0;
}

void readWholeFile(Runtime& rt, const HeldFile& file, std::uint64_t size,
                   TaskPool& pool, std::size_t threads, LargeBuffer* bytes,
                   const std::string& what) {
  constexpr std::size_t kPieceLeast = std::size_t{8} << 20;
  FileSystem& files = rt.platform.files;
  auto expected = static_cast<std::size_t>(size);
  // The pieces write straight into this reserved room, so it must not move while they run. The
  // extra 1 MiB lets the later reads notice the end, or take some growth, without a new
  // allocation.
  bytes->reserve(expected + kPiece);
  // One piece for each full 8 MiB, at least one and at most `threads`: 5 MiB gives 1, 20 MiB gives
  // 2, and 100 MiB on 4 threads gives 4 of 25 MiB. The inner max keeps the upper bound from
  // falling below 1 when `threads` is 0.
  std::size_t pieces = std::clamp<std::size_t>(
      expected / kPieceLeast, 1, std::max<std::size_t>(threads, 1));
  // Where each piece's reading stopped: one that came short or failed is
  // read again in order from there, where a failure is raised.
  std::vector<std::size_t> reached(pieces, 0);
  pool.run(pieces, [&](std::size_t i) {
    std::size_t at = expected / pieces * i;
    // The last piece takes the remainder of the division: 16777217 bytes in 2 pieces are read as
    // 8388608 and 8388609.
    std::size_t end = i + 1 < pieces ? expected / pieces * (i + 1) : expected;
    while (at < end) {
      // The offset is given with each call, so pieces sharing the handle do not depend on its
      // position.
      long n = files.readAt(file.handle(), bytes->data() + at, end - at, at);
      if (n <= 0) {
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    // Each task writes its own element, so no lock is needed.
    reached[i] = at;
  });
  std::size_t got = 0;
  // Finds how far the bytes run without a gap. With pieces ending at 10, 20 and 30 MiB, a second
  // one that stopped at 15 gives 15 MiB, and the third is read again even if it was complete.
  for (std::size_t i = 0; i < pieces; ++i) {
    got = reached[i];
    if (reached[i] !=
        (i + 1 < pieces ? expected / pieces * (i + 1) : expected)) {
      break;
    }
  }
  // The reads below go on from the handle's position, which has to be set to the end of the
  // unbroken bytes first.
  if (long long at = files.seek(file.handle(), static_cast<long long>(got));
      at < 0) {
    raiseFolderFailure(rt, static_cast<int>(-at), what);
  }
  for (;;) {
    // A full buffer must grow before the next read, because asking for 0 bytes would return 0 and
    // pass for the end. The length is set first so that the bytes read count as contents when the
    // buffer grows. At 4 MiB the new room is 4 + 2 + 1 = 7 MiB.
    if (got == bytes->capacity()) {
      bytes->resize(got);
      bytes->reserve(got + got / 2 + kPiece);
    }
    long n =
        files.read(file.handle(), bytes->data() + got, bytes->capacity() - got);
    if (n < 0) {
      raiseFolderFailure(rt, static_cast<int>(-n), what);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // The length is what was really read, which differs from `size` if the file grew or shrank
  // meanwhile.
  bytes->resize(got);
}

void passThrough(Runtime& rt, GzipStream& stream, std::string_view piece,
                 bool last, std::string* out, const std::string& what) {
  if (int status = stream.pass(piece.data(), piece.size(), last, out);
      status < 0) {
    raiseFolderFailure(rt, -status, what);
  }
}

void putOnDisk(Runtime& rt, const HeldFile& file, const std::string& path) {
  if (int status = rt.platform.files.sync(file.handle()); status < 0) {
    raiseFolderFailure(rt, -status, "cannot put " + path + " on the disk");
  }
}

// Reports a failed close, which the destructor of HeldFile would ignore.
void closeFile(Runtime& rt, HeldFile& file, const std::string& path) {
  if (int status = file.close(); status < 0) {
    raiseFolderFailure(rt, -status, "cannot close " + path);
  }
}

// The members are built in the order they are declared, each from the ones before, with the file
// last. If NAME.new is taken, createFileIn raises and the destructor never runs, so the file
// already there is not removed. `folder` is kept by reference and must outlive this object.
UnfinishedFile::UnfinishedFile(Runtime& rt, const HeldFolder& folder,
                               std::string name)
    : rt_(rt),
      folder_(folder),
      name_(std::move(name)),
      unfinished_(name_ + std::string(kUnfinishedEnding)),
      path_(joinPath(folder.path(), unfinished_)),
      file_(createFileIn(rt, folder, unfinished_)) {}

// Runs before file_ is destroyed, so the name may be removed while the handle is still open; the
// handle is closed just after.
UnfinishedFile::~UnfinishedFile() {
  if (!placed_) {
    rt_.platform.files.removeAt(folder_.handle(), unfinished_, false);
  }
}

// The order matters: the bytes are on the disk and the close has succeeded before the final name
// exists. A step that raises leaves placed_ false, so the destructor clears up.
void UnfinishedFile::place() {
  putOnDisk(rt_, file_, path_);
  closeFile(rt_, file_, path_);
  renameIntoPlace();
}

void UnfinishedFile::renameIntoPlace() {
  std::string from = joinPath(folder_.path(), unfinished_);
  if (!renameEntry(rt_, folder_, unfinished_, folder_, name_,
                   "cannot rename " + from)) {
    raiseFailureSaying(rt_, kFileAlreadyExists,
                       "cannot rename " + from + " to " + name_ +
                           ": a file of that name is there; move it away");
  }
  // From here on the unfinished name is no longer this object's, and the destructor must leave it
  // alone.
  placed_ = true;
}

std::string readRegularFile(Platform& platform, const std::string& path,
                            const std::function<bool(std::string_view)>& take,
                            std::uint64_t* size) {
  FileSystem& files = platform.files;
  // Splits the path at its last slash: "list" gives "." and "list", "/list" gives "/" and "list",
  // and "a/b/list" gives "a/b" and "list".
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int handle = files.openInFolder(folder, name, OpenMode::readOnly);
  if (handle < 0) {
    return errorText(-handle);
  }
  // An empty reason means all is well so far; the first one set keeps the loop below from reading,
  // or ends it, and the handle is closed on the same path either way.
  std::string why;
  FileInfo info;
  if (int status = files.info(handle, &info); status < 0) {
    why = errorText(-status);
  } else if (info.kind != FileKind::regular) {
    why = "not a regular file";
  }
  *size = info.size;
  char block[64 * 1024];
  while (why.empty()) {
    long got = files.read(handle, block, sizeof block);
    // `take` may already have been given earlier pieces when this happens, so they count for
    // nothing until the result is known to be empty.
    if (got < 0) {
      why = errorText(static_cast<int>(-got));
    } else if (got == 0 ||
               !take(std::string_view(block, static_cast<std::size_t>(got)))) {
      break;
    }
  }
  files.close(handle);
  return why;
}

FileInfo storedEntry(Runtime& rt, const std::string& stored) {
  FileInfo entry;
  if (int looked = rt.platform.files.lookUp(stored, false, &entry);
      looked < 0) {
    raiseFailure(failureFor(FileOperation::access, -looked));
  }
  return entry;
}

bool lookAtStored(Runtime& rt, const std::string& stored, FileInfo* info) {
  return rt.platform.files.lookUp(stored, false, info) == 0;
}

FileInfo currentDirectoryInfo(Runtime& rt) {
  FileInfo directory;
  if (int status = rt.platform.files.pathInfo(".", &directory); status < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::access, -status),
                     "cannot look at the current directory", -status);
  }
  return directory;
}

FileInfo newFileInfo(Runtime& rt, const NewFile& file) {
  FileInfo info;
  if (int status = rt.platform.files.info(file.handle, &info); status < 0) {
    raiseFailure(failureFor(FileOperation::access, -status));
  }
  return info;
}

bool createWholeFile(Runtime& rt, const std::string& name,
                     std::string_view bytes, const std::string& what) {
  FileSystem& files = rt.platform.files;
  int handle = files.open(name, OpenMode::createNew);
  // Done before the result is looked at, so it holds for success and failure alike.
  forgetListing(rt);
  if (handle < 0 && isAlreadyThere(-handle)) {
    return false;
  }
  if (handle < 0) {
    raiseFileFailure(rt, failureFor(FileOperation::create, -handle), what,
                     -handle);
  }
  std::size_t done = 0;
  int error = writeFully(files, handle, bytes.data(), bytes.size(), &done);
  // Remembers which step broke, so that the failure raised is that of a write or of a sync. The
  // sync is tried only after a full write.
  FileOperation failed = FileOperation::write;
  if (error == 0) {
    int status = files.sync(handle);
    error = status < 0 ? -status : 0;
    failed = FileOperation::sync;
  }
  files.close(handle);
  if (error != 0) {
    // Half a file must not be taken for the whole one.
    files.remove(name);
    forgetListing(rt);
    raiseFileFailure(rt, failureFor(failed, error), what, error);
  }
  return true;
}

std::string readStoredFile(Runtime& rt, const std::string& stored,
                           const FileInfo& entry, std::size_t most) {
  FileSystem& files = rt.platform.files;
  int handle = openStoredForReading(rt, stored);
  FileInfo opened;
  std::string text(most, '\0');
  std::size_t got = 0;
  int status = files.info(handle, &opened);
  // Compared through the open handle, so a file put under the name after `entry` was taken is
  // noticed before a byte is read.
  if (status == 0 && !sameFile(opened, entry)) {
    status = -alreadyThereError();  // swapped since it was looked at
  }
  // Goes on after short reads until `most` bytes or the end; a longer file is cut there without a
  // failure.
  while (status == 0 && got < text.size()) {
    long n = files.read(handle, text.data() + got, text.size() - got);
    if (n < 0) {
      status = static_cast<int>(n);
    } else if (n == 0) {
      break;
    } else {
      got += static_cast<std::size_t>(n);
    }
  }
  files.close(handle);
  if (status < 0) {
    raiseFileFailure(rt, kPathFileAccessError, "cannot read " + stored,
                     -status);
  }
  text.resize(got);
  return text;
}

// A file that cannot be opened raises, but one whose info cannot be had counts as another and
// gives false. On false `*hash` is left untouched.
bool storedFileDigest(Runtime& rt, const std::string& stored,
                      const FileInfo& expected, std::string* hash) {
  FileSystem& files = rt.platform.files;
  int handle = openStoredForReading(rt, stored);
  FileInfo info;
  bool same = files.info(handle, &info) == 0 && sameFile(info, expected) &&
              info.size == expected.size;
  if (same) {
    *hash = digestOfFile(rt, handle, stored);
  }
  files.close(handle);
  return same;
}
