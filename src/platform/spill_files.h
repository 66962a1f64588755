// Scratch files for data that does not fit in memory, which no other
// process can open: they have no name, or had one only for the moment
// between their creation and its removal in a directory of their own, so
// nothing is left of them after a close, a kill or a power loss.
#ifndef VELMORA_PLATFORM_SPILL_FILES_H_
#define VELMORA_PLATFORM_SPILL_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/// Calls that can fail return a negative errno value then.
class SpillFiles {
 public:
  virtual ~SpillFiles() = default;
  /// A handle (>= 0) on a new empty file, readable and writable by this
  /// process alone, or -errno.
  virtual int create() = 0;
  /// Writes all `size` bytes at `offset`: 0, or -errno (-ENOSPC when the
  /// disk took only some of them).
  virtual int writeAt(int handle, const void* bytes, std::size_t size,
                      std::uint64_t offset) = 0;
  /// Reads exactly `size` bytes at `offset`: 0, or -errno (-EIO when the
  /// file ends before them).
  virtual int readAt(int handle, void* buffer, std::size_t size,
                     std::uint64_t offset) = 0;
  /// Closes the file, which frees its disk space.
  virtual void close(int handle) = 0;
};

/// Spill files on the filesystem of the directory at `path` (relative to
/// the current directory, or absolute): unnamed (O_TMPFILE) where the
/// filesystem allows it, otherwise each made in a private directory (mode
/// 0700) of its own under `path`, the file and the directory removed as
/// soon as the file is open. Null with `*error` (an errno value) when
/// `path` is no directory that can be opened.
std::unique_ptr<SpillFiles> newPosixSpillFiles(const std::string& path,
                                               int* error);

/// The same, forced to the private-directory way, for its tests.
std::unique_ptr<SpillFiles> newPosixSpillFilesWithoutTmpfile(
    const std::string& path, int* error);

#endif  // VELMORA_PLATFORM_SPILL_FILES_H_
