/*
 * Owns one handle of a SpillFiles and turns its negative errno results into the run's failures. A
 * handle of -1 marks an object that has been moved from and has nothing to close.
 */
#include "services/files/spill_file.h"

#include <utility>

#include "services/files/file_errors.h"
#include "services/runtime/failure.h"

SpillFile::SpillFile(SpillFiles& files)
    : files_(&files), handle_(files.create()) {
  // The destructor does not run after a throw here, and there is no handle to close.
  if (handle_ < 0) {
    raiseFailure(failureFor(FileOperation::createSpill, -handle_));
  }
}

SpillFile::~SpillFile() {
  if (handle_ >= 0) {
    files_->close(handle_);
  }
}

SpillFile::SpillFile(SpillFile&& other) noexcept
    : files_(other.files_), handle_(std::exchange(other.handle_, -1)) {}

SpillFile& SpillFile::operator=(SpillFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, or its handle would be lost.
    if (handle_ >= 0) {
      files_->close(handle_);
    }
    files_ = other.files_;
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

void SpillFile::write(std::uint64_t offset, std::string_view bytes) {
  int result = files_->writeAt(handle_, bytes.data(), bytes.size(), offset);
  if (result < 0) {
    raiseFailure(failureFor(FileOperation::write, -result));
  }
}

void SpillFile::read(std::uint64_t offset, char* buffer, std::size_t size) {
  int result = files_->readAt(handle_, buffer, size, offset);
  if (result < 0) {
    raiseFailure(failureFor(FileOperation::access, -result));
  }
}

// Gives errors back as positive errno values instead of raising them. The handle is closed whether
// or not the write and the read succeed.
int spillPlaceError(SpillFiles& files) {
  int handle = files.create();
  if (handle < 0) {
    return -handle;
  }
  // A page, so that a disk without room for the first block says so now.
  std::string block(4096, 'v');
  int result = files.writeAt(handle, block.data(), block.size(), 0);
  if (result == 0) {
    result = files.readAt(handle, block.data(), block.size(), 0);
  }
  files.close(handle);
  return -result;
}

std::string tempDirectoryRefusal(std::string_view directory, int error) {
  return "--temp-dir '" + std::string(directory) +
         "' cannot hold temporary files: " + errorText(error);
}
