// Files that must be durable and not be swapped: opened through a held
// folder and never through a link, made unfinished under a name of their
// own (NAME.new), written whole, put on the disk and renamed into place, and
// read only when they are regular files. A held folder's files raise as
// held_folder.h says; the data directory's own (the rotation's journal and
// names) raise as its channels do.
#ifndef VELMORA_SERVICES_FILES_DURABLE_FILE_H_
#define VELMORA_SERVICES_FILES_DURABLE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/gzip.h"
#include "platform/large_memory.h"
#include "platform/platform.h"
#include "platform/tasks.h"
#include "services/files/held_folder.h"

struct NewFile;
struct Runtime;

/// An unfinished file is written under its name with this ending, then
/// renamed.
inline constexpr std::string_view kUnfinishedEnding = ".new";

/// A file of a held folder, opened by the run; closed when destroyed.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(FileSystem& files, int handle) : files_(&files), handle_(handle) {}
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  int handle() const { return handle_; }
  /// Closes now: 0 or -errno.
  int close();

 private:
  FileSystem* files_ = nullptr;
  int handle_ = -1;
};

/// Makes the file `name` in `folder`, never through a link or over a name
/// taken (owner only, read and write): raises, naming it.
HeldFile createFileIn(Runtime& rt, const HeldFolder& folder,
                      const std::string& name);

/// Opens the file `name` of `folder` for reading, never through a link and
/// without waiting on a FIFO: false when the name is a symbolic link;
/// raises with `what` on any other error.
bool openFileIn(Runtime& rt, const HeldFolder& folder, const std::string& name,
                const std::string& what, HeldFile* file);

/// What the open file is now: raises with `what`.
FileInfo infoOf(Runtime& rt, const HeldFile& file, const std::string& what);

/// Gives a file the run made the owner and mode of `like` (owner first: a
/// change of owner may clear the mode's special bits; one not ours to give
/// stays), or keeps it the run's own and readable by it alone; the umask
/// plays no part. `path` names it.
void giveOwnerAndMode(Runtime& rt, const HeldFile& file, const FileInfo* like,
                      const std::string& path);

/// Writes all of `bytes`: raises as writing `path` fails.
void writeWhole(Runtime& rt, const HeldFile& file, std::string_view bytes,
                const std::string& path);

/// Reads the file's next piece (up to 1 MiB) into `piece`: false at the end;
/// raises with `what`.
bool readPiece(Runtime& rt, const HeldFile& file, std::string& piece,
               const std::string& what);

/// Reads the file whole into `bytes`, from its start: its `size` bytes in
/// pieces side by side on `pool` (up to `threads` at once), then whatever
/// it grew by since, in order. Raises with `what` when a read fails.
void readWholeFile(Runtime& rt, const HeldFile& file, std::uint64_t size,
                   TaskPool& pool, std::size_t threads, LargeBuffer* bytes,
                   const std::string& what);

/// Passes `piece` (`last` for the final one) through `stream` into `out`:
/// raises with `what` when the stream fails on it.
void passThrough(Runtime& rt, GzipStream& stream, std::string_view piece,
                 bool last, std::string* out, const std::string& what);

/// Puts the file's bytes on the disk: raises, saying so of `path`.
void putOnDisk(Runtime& rt, const HeldFile& file, const std::string& path);

/// Closes the file: raises, saying so of `path`.
void closeFile(Runtime& rt, HeldFile& file, const std::string& path);

/// A file of a held folder made unfinished (NAME.new, never over a
/// name taken), written, put on the disk and renamed into place, never
/// replacing a file; removed if anything stops it before, so that no half
/// written file is left under either name. Its folder is the caller's to
/// put on the disk once its names are in place.
class UnfinishedFile {
 public:
  UnfinishedFile(Runtime& rt, const HeldFolder& folder, std::string name);
  ~UnfinishedFile();
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;

  HeldFile& file() { return file_; }
  /// The path of the unfinished file, for messages.
  const std::string& path() const { return path_; }
  /// Puts it on the disk, closes it and renames it into place.
  void place();
  /// Renames it, closed already, into place: 58 when the name is taken.
  void renameIntoPlace();

 private:
  Runtime& rt_;
  const HeldFolder& folder_;
  std::string name_;
  std::string unfinished_;
  std::string path_;
  HeldFile file_;
  bool placed_ = false;
};

/// Reads the regular file at `path` (relative to the current directory, or
/// absolute; a link followed) from its start, handing each piece to `take`
/// until it returns false; `*size` is the file's size. Empty when it could
/// be read, otherwise why not: the system's reason, or "not a regular file"
/// (a FIFO would hold the run, a device never end).
std::string readRegularFile(Platform& platform, const std::string& path,
                            const std::function<bool(std::string_view)>& take,
                            std::uint64_t* size);

// The data directory's own files, by their stored names.

/// The entry `stored` itself: raises what an access error gives.
FileInfo storedEntry(Runtime& rt, const std::string& stored);

/// The entry `stored` itself into `info`: false on any error.
bool lookAtStored(Runtime& rt, const std::string& stored, FileInfo* info);

/// The current directory's own entry: its owner and mode. Raises, saying so.
FileInfo currentDirectoryInfo(Runtime& rt);

/// What the run's new file is now, through its handle: raises what an access
/// error gives.
FileInfo newFileInfo(Runtime& rt, const NewFile& file);

/// Creates the file `name` exclusively (no link followed, owner only),
/// writes all of `bytes` and puts it on the disk: false, with nothing made,
/// when the name is taken; else the failures of a create, a write or a sync,
/// saying `what`, after removing what was made.
bool createWholeFile(Runtime& rt, const std::string& name,
                     std::string_view bytes, const std::string& what);

/// The first `most` bytes (at most) of the file `stored`, which must still
/// be the file of `entry`: raises 75 when it cannot be read or is another.
std::string readStoredFile(Runtime& rt, const std::string& stored,
                           const FileInfo& entry, std::size_t most);

/// The SHA-256 of the file `stored` into `hash` when it is still the file of
/// `expected` (device, inode and size): false when it is another.
bool storedFileDigest(Runtime& rt, const std::string& stored,
                      const FileInfo& expected, std::string* hash);

#endif  // VELMORA_SERVICES_FILES_DURABLE_FILE_H_
