// The seam between the run-time services and the operating system: files of
// the current directory, the terminal, the clock and the printer. Calls report
// failures as a negative errno value; the services decide what they mean.
#ifndef VELMORA_PLATFORM_PLATFORM_H_
#define VELMORA_PLATFORM_PLATFORM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// What `FileSystem::info` learns of an open file.
struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool isDirectory = false;
};

/// Ways `FileSystem::open` may open a file.
enum class OpenMode : std::uint8_t {
  readOnly,
  readWrite,
  writeOnly,
  createEmpty,  ///< create if missing, else cut to 0 bytes; write only
  createNew,    ///< create, failing when the name exists; write only
};

/// Names are plain names in the current directory, passed byte for byte.
/// Every call that can fail returns a negative errno value on failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// A handle (>= 0) or -errno.
  virtual int open(const std::string& name, OpenMode mode) = 0;
  /// Bytes read (0 at the end) or -errno.
  virtual long read(int handle, void* buffer, std::size_t size) = 0;
  /// Bytes read from `offset` on, leaving the file position alone (0 at the
  /// end), or -errno; -ENOSYS where the file system cannot.
  virtual long readAt(int /*handle*/, void* /*buffer*/, std::size_t /*size*/,
                      std::uint64_t /*offset*/) {
    return -ENOSYS;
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
  /// 0 and the stored names of the current directory, or -errno.
  virtual int list(std::vector<std::string>* names) = 0;
  /// Renames without ever replacing an existing file: -EEXIST then.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  /// 0 once the directory's entries are on the disk, or -errno.
  virtual int syncDirectory() = 0;
  /// -errno when the current directory cannot be learned; otherwise a token
  /// that changes whenever its entries may have changed, or 0 when no such
  /// token can be had (then nothing may be cached).
  virtual std::int64_t directoryVersion() = 0;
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
  /// Writes all bytes to standard output; a refusal is ignored.
  virtual void writeStdout(const char* bytes, std::size_t size) = 0;
  /// Writes all bytes to standard error; a refusal is ignored.
  virtual void writeStderr(const char* bytes, std::size_t size) = 0;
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
  /// Discards keys typed ahead.
  virtual void discardInput() = 0;
  /// Waits for one key; returns at once when there is no console.
  virtual void waitKey() = 0;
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
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading now() = 0;
  virtual void sleepMilliseconds(int milliseconds) = 0;
  /// Milliseconds from an arbitrary start, never going back; cheap enough
  /// to read after every print.
  virtual std::int64_t monotonicMilliseconds() = 0;
};

/// The standard printer of the printer echo.
class Printer {
 public:
  virtual ~Printer() = default;
  /// 0 once all bytes are taken, or -errno.
  virtual int write(const char* bytes, std::size_t size) = 0;
};

/// Everything the services need from the system, by reference.
struct Platform {
  FileSystem& files;
  Terminal& terminal;
  Clock& clock;
  Printer& printer;
};

#endif  // VELMORA_PLATFORM_PLATFORM_H_
