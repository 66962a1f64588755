// A read-only view of the bytes of an open file, taken straight from the
// system's cache of the file instead of copied into fresh memory.
#ifndef VELMORA_PLATFORM_FILE_VIEW_H_
#define VELMORA_PLATFORM_FILE_VIEW_H_

#include <cstddef>
#include <memory>

class FileView {
 public:
  virtual ~FileView() = default;
  virtual const char* data() const = 0;
  virtual std::size_t size() const = 0;
  /// Whether some page of the view could not be read since it was made: the
  /// file was cut shorter meanwhile, or the disk failed. Such a page and
  /// every one after it read as zeros from then on instead of stopping the
  /// process, so the bytes are no longer the file's.
  virtual bool faulted() const = 0;
};

/// A view of the first `size` (> 0) bytes of the open file descriptor `fd`,
/// which must stay open while the view lives; null with `*error` (an errno
/// value) when the system cannot make one.
std::unique_ptr<FileView> newPosixFileView(int fd, std::size_t size,
                                           int* error);

#endif  // VELMORA_PLATFORM_FILE_VIEW_H_
