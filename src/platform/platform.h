// The seam between the run-time services and the operating system: files of
// the current directory, the terminal, the keyboard, the clock and the
// printer. Calls report
// failures as a negative errno value; the services decide what they mean.
#ifndef VELMORA_PLATFORM_PLATFORM_H_
#define VELMORA_PLATFORM_PLATFORM_H_

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_view.h"
#include "platform/spill_files.h"
#include "platform/tasks.h"

/// What sort of thing a name or a handle stands for.
enum class FileKind : std::uint8_t {
  regular,
  directory,
  symbolicLink,
  fifo,
  device,
  socket,
};

/// What `FileSystem::info` and `FileSystem::lookUp` learn of a file.
struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;  ///< the last change of the file or its names
  FileKind kind = FileKind::regular;
  std::uint64_t links = 1;  ///< names the file has
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  ///< permission bits
};

/// An owner or group that `FileSystem::changeOwner` leaves as it is.
constexpr std::uint32_t kUnchangedOwner = 0xFFFFFFFF;

/// Ways `FileSystem::open` may open a file. Only `readOnly` follows a
/// symbolic link; no open ever blocks or takes a controlling terminal.
enum class OpenMode : std::uint8_t {
  readOnly,
  readWrite,
  writeOnly,
  createEmpty,  ///< create if missing (owner only); write only, nothing cut
  createNew,    ///< create (owner only), read and write, failing when the
                ///< name exists
};

/// The folder handle that stands for the directory a file system works in.
constexpr int kDataFolder = -100;

/// One entry of a folder, as `FileSystem::listFolder` finds it.
struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::regular;  ///< of the entry itself, never a target
};

/// Names are plain names in the directory that was current when the file
/// system was made, passed byte for byte; every call works in that directory
/// even if it is renamed meanwhile. Paths (only the calls that say so take
/// them) are relative to that directory or absolute. Every call that can
/// fail returns a negative errno value on failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// Takes the directory for this object alone until it is destroyed or the
  /// process ends: 0, or -EWOULDBLOCK when another holder has it.
  virtual int lockDirectory() = 0;
  /// A handle (>= 0) or -errno.
  virtual int open(const std::string& name, OpenMode mode) = 0;
  /// 0 and fills `info` for the file a name stands for (the link itself
  /// unless `followLink`), or -errno.
  virtual int lookUp(const std::string& name, bool followLink,
                     FileInfo* info) = 0;
  /// Bytes read (0 at the end) or -errno.
  virtual long read(int handle, void* buffer, std::size_t size) = 0;
  /// Bytes read from `offset` on, leaving the file position alone (0 at the
  /// end), or -errno; -ENOSYS where the file system cannot.
  virtual long readAt(int /*handle*/, void* /*buffer*/, std::size_t /*size*/,
                      std::uint64_t /*offset*/) {
    return -ENOSYS;
  }
  /// A read-only view of the first `size` bytes of the open file `handle`,
  /// which must stay open while the view lives; null with `*error` (an
  /// errno value) where none can be had (ENOSYS: this file system makes
  /// none). Reads then go through `read` and `readAt`.
  virtual std::unique_ptr<FileView> view(int /*handle*/, std::size_t /*size*/,
                                         int* error) {
    *error = ENOSYS;
    return nullptr;
  }
  /// Bytes taken (possibly fewer than asked) or -errno.
  virtual long write(int handle, const void* buffer, std::size_t size) = 0;
  /// The new position from the start, or -errno.
  virtual long long seek(int handle, long long offset) = 0;
  virtual int close(int handle) = 0;
  /// 0 once the file's bytes are on the disk, or -errno.
  virtual int sync(int handle) = 0;
  /// Starts putting the bytes written so far on the disk without waiting,
  /// so that a later sync is short; 0 or -errno. A file system that cannot
  /// does nothing.
  virtual int startWriteBack(int /*handle*/) { return 0; }
  /// 0 and fills `info`, or -errno.
  virtual int info(int handle, FileInfo* info) = 0;
  /// Cuts the file to 0 bytes: 0 or -errno.
  virtual int truncate(int handle) = 0;
  /// Gives the file an owner and a group (kUnchangedOwner keeps one): 0 or
  /// -errno.
  virtual int changeOwner(int handle, std::uint32_t owner,
                          std::uint32_t group) = 0;
  /// Sets the permission bits: 0 or -errno.
  virtual int changeMode(int handle, std::uint32_t mode) = 0;
  /// 0 and the stored names of the current directory, or -errno.
  virtual int list(std::vector<std::string>* names) = 0;
  /// Removes the file `name`: 0, or -errno.
  virtual int remove(const std::string& name) = 0;
  /// Renames without ever replacing an existing file: -EEXIST then.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  /// 0 once the directory's entries are on the disk, or -errno.
  virtual int syncDirectory() = 0;
  /// 0 and fills `info` for the path, following symbolic links, or -errno;
  /// `device` tells which filesystem holds it.
  virtual int pathInfo(const std::string& path, FileInfo* info) = 0;
  /// Makes the directory at the path: 0, or -errno (-EEXIST when the path
  /// exists).
  virtual int makeDirectory(const std::string& path) = 0;
  /// Moves the file `name` into the directory at the path `directory`,
  /// under the same name, never replacing an existing file: -EEXIST then.
  virtual int moveInto(const std::string& name,
                       const std::string& directory) = 0;
  /// 0 once the entries of the directory at the path are on the disk, or
  /// -errno.
  virtual int syncDirectoryAt(const std::string& path) = 0;
  /// A new file in the directory that has no name yet (owner only, read and
  /// write), so that no one can open it until it is linked in: a handle, or
  /// -errno; -EOPNOTSUPP where the file system cannot make one.
  virtual int createUnnamed() = 0;
  /// Gives the file of `handle`, made by `createUnnamed`, the name `name`,
  /// never replacing a file: 0, or -errno (-EEXIST when the name is taken).
  virtual int linkUnnamed(int handle, const std::string& name) = 0;
  /// A second handle on the same open file, sharing its position: a handle,
  /// or -errno.
  virtual int duplicate(int handle) = 0;
  /// The user the process acts as (its effective user id).
  virtual std::uint32_t effectiveUser() = 0;
  /// -errno when the current directory cannot be learned; otherwise a token
  /// that changes whenever its entries may have changed, or 0 when no such
  /// token can be had (then nothing may be cached).
  virtual std::int64_t directoryVersion() = 0;
  /// The run's scratch files on the filesystem of the directory at `path`
  /// (relative to the current directory, or absolute), as
  /// `newPosixSpillFiles` makes them; null with `*error` (an errno value)
  /// when they cannot be had there.
  virtual std::unique_ptr<SpillFiles> spillFilesAt(const std::string& /*path*/,
                                                   int* error) {
    *error = ENOSYS;
    return nullptr;
  }

  // Files in other folders (an archive, a list of names). `folder` is a
  // path; in every mode but `readOnly` neither its last part nor `name` is
  // followed when it is a symbolic link, so that a link put in their place
  // sends nothing elsewhere.

  /// A handle (>= 0) on `name` in `folder`, opened as `open` opens, or
  /// -errno.
  virtual int openInFolder(const std::string& /*folder*/,
                           const std::string& /*name*/, OpenMode /*mode*/) {
    return -ENOSYS;
  }
  /// Renames within `folder`, never replacing a file: -EEXIST then.
  virtual int renameInFolder(const std::string& /*folder*/,
                             const std::string& /*from*/,
                             const std::string& /*to*/) {
    return -ENOSYS;
  }
  /// 0 and the entries of `folder` (not `.` and `..`), or -errno; -ENOTDIR
  /// or -ELOOP when `folder` is a symbolic link.
  virtual int listFolder(const std::string& /*folder*/,
                         std::vector<FolderEntry>* /*entries*/) {
    return -ENOSYS;
  }
  /// Removes the file `name` of `folder`, or the empty folder `name` with
  /// `isFolder`; a symbolic link is removed itself. 0 or -errno.
  virtual int removeInFolder(const std::string& /*folder*/,
                             const std::string& /*name*/, bool /*isFolder*/) {
    return -ENOSYS;
  }

  // Held folders, for a folder that other accounts may write: a handle from
  // `openFolderAt` stays on its folder wherever that is moved, and a name is
  // a plain name in the folder of the handle `folder` (kDataFolder: the
  // directory this object works in). No call follows a symbolic link
  // unless it says so.

  /// A handle on the folder `path` (a name, or with `followLink` any path,
  /// absolute or relative to `folder`), or -errno: -ELOOP or -ENOTDIR for
  /// a link without `followLink`, -ENOTDIR for anything but a folder.
  virtual int openFolderAt(int /*folder*/, const std::string& /*path*/,
                           bool /*followLink*/) {
    return -ENOSYS;
  }
  /// 0 with the symbolic link `name` itself in `link` and the path it holds
  /// in `target`, both of the one link however the name changes meanwhile;
  /// -EINVAL when `name` is no link, or -errno.
  virtual int readLinkAt(int /*folder*/, const std::string& /*name*/,
                         FileInfo* /*link*/, std::string* /*target*/) {
    return -ENOSYS;
  }
  /// 0 and fills `info` for the entry `name` itself, or -errno.
  virtual int infoAt(int /*folder*/, const std::string& /*name*/,
                     FileInfo* /*info*/) {
    return -ENOSYS;
  }
  /// Makes the folder `name` with the permission bits `mode` (less the
  /// umask): 0, or -errno (-EEXIST when the name is taken).
  virtual int makeFolderAt(int /*folder*/, const std::string& /*name*/,
                           std::uint32_t /*mode*/) {
    return -ENOSYS;
  }
  /// A handle on the file `name`, opened as `open` opens but never through
  /// a link, in `readOnly` too, or -errno.
  virtual int openFileAt(int /*folder*/, const std::string& /*name*/,
                         OpenMode /*mode*/) {
    return -ENOSYS;
  }
  /// Renames `from` in `fromFolder` to `to` in `toFolder`, never replacing
  /// a file: 0, or -errno (-EEXIST then).
  virtual int renameAt(int /*fromFolder*/, const std::string& /*from*/,
                       int /*toFolder*/, const std::string& /*to*/) {
    return -ENOSYS;
  }
  /// Removes the entry `name` (a link itself), or the empty folder `name`
  /// with `isFolder`: 0 or -errno.
  virtual int removeAt(int /*folder*/, const std::string& /*name*/,
                       bool /*isFolder*/) {
    return -ENOSYS;
  }
  /// 0 and the entries of the folder (not `.` and `..`), or -errno.
  virtual int listAt(int /*folder*/, std::vector<FolderEntry>* /*entries*/) {
    return -ENOSYS;
  }
};

/// Terminal size in cells.
struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

/// Standard output, standard input and the controlling terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual bool stdoutIsTerminal() = 0;
  virtual bool stdinIsTerminal() = 0;
  /// Writes all bytes to standard output: false when it refused some, which
  /// the run itself ignores.
  virtual bool writeStdout(const char* bytes, std::size_t size) = 0;
  /// Writes all bytes to standard error: false when it refused some.
  virtual bool writeStderr(const char* bytes, std::size_t size) = 0;
  /// True when standard error is the console terminal itself (the same
  /// device), so that a line written there would land on the screen.
  virtual bool stderrIsConsole() = 0;
  /// True when standard error is a terminal, the console or another.
  virtual bool stderrIsTerminal() { return false; }
  /// The width of standard error's terminal in columns; 0 when unknown.
  virtual int stderrColumns() { return 0; }
  /// Sends one line to the system log, facility user, as a warning or as
  /// information; false when no system log listens, so the line is lost.
  virtual bool writeSystemLog(bool warning, const std::string& line) = 0;
  /// True when there is a terminal the run can draw on and read keys from.
  virtual bool hasConsole() = 0;
  /// Writes to the console terminal (standard output when it is one).
  virtual void writeConsole(const char* bytes, std::size_t size) = 0;
  virtual TerminalSize consoleSize() = 0;
  /// Whether the console shows UTF-8.
  virtual bool consoleIsUtf8() = 0;
  /// Raw mode for the run; restored by `restore`.
  virtual void enterRawMode() = 0;
  virtual void restore() = 0;
  /// Discards keys typed ahead, those read but not yet taken included.
  virtual void discardInput() = 0;
  /// Waits for one key; returns at once when there is no console or a break
  /// was signalled.
  virtual void waitKey() = 0;
};

/// Bits of `Keyboard::events`.
enum KeyboardEvent : unsigned {
  kKeysTyped = 1,       ///< `take` has key bytes
  kBreakSignal = 2,     ///< SIGINT, SIGTERM, SIGHUP or SIGQUIT
  kContinueSignal = 4,  ///< SIGCONT: the terminal was given back meanwhile
  kDrawTickEvent = 8,   ///< a tick of the reader, keys or not
};

/// What `Keyboard::take` hands over.
struct KeyboardInput {
  unsigned events = 0;  ///< KeyboardEvent bits
  std::string keys;     ///< the bytes typed since the last take, in order
};

/// The console's keys, read as they are typed while the terminal is in raw
/// mode, and the signals that stand in for keys. What the keys mean is the
/// services' business.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  /// Non-zero while something waits to be taken. Set from another thread and
  /// from signal handlers, so that a check between statements needs no call.
  virtual const std::atomic<unsigned>& events() = 0;
  virtual KeyboardInput take() = 0;
  /// Stops reading keys until raw mode is entered again; the bytes read so
  /// far stay to be taken.
  virtual void stop() = 0;
};

/// A reading of the local clock.
struct ClockReading {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;

  /// The day of the reading, as a calendar date.
  std::chrono::year_month_day date() const {
    return std::chrono::year_month_day{
        std::chrono::year{year},
        std::chrono::month{static_cast<unsigned>(month)},
        std::chrono::day{static_cast<unsigned>(day)}};
  }
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading now() = 0;
  virtual void sleepMilliseconds(int milliseconds) = 0;
  /// Milliseconds from an arbitrary start, never going back; cheap enough
  /// to read after every print.
  virtual std::int64_t monotonicMilliseconds() = 0;
  /// The local date and time of a moment in seconds since 1970; as UTC
  /// where the local zone is not known.
  virtual ClockReading localTimeOf(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    ClockReading reading;
    reading.year = static_cast<int>(date.year());
    reading.month = static_cast<int>(static_cast<unsigned>(date.month()));
    reading.day = static_cast<int>(static_cast<unsigned>(date.day()));
    reading.hour = static_cast<int>(time.hours().count());
    reading.minute = static_cast<int>(time.minutes().count());
    reading.second = static_cast<int>(time.seconds().count());
    return reading;
  }
};

/// The standard printer of the printer echo.
class Printer {
 public:
  virtual ~Printer() = default;
  /// True when a printer is configured or the default device exists; the
  /// printer echo is only switched on then.
  virtual bool present() = 0;
  /// 0 once all bytes are taken, or -errno.
  virtual int write(const char* bytes, std::size_t size) = 0;
};

/// Everything the services need from the system, by reference.
struct Platform {
  FileSystem& files;
  Terminal& terminal;
  Keyboard& keyboard;
  Clock& clock;
  Printer& printer;
  /// The cores the run may use; a fake may say fewer or more.
  std::size_t cores = usableCores();
};

#endif  // VELMORA_PLATFORM_PLATFORM_H_
