/*
 * Resumes after each short write where it stopped; a size of zero makes no write and returns 0.
 */
#include "services/files/write_fully.h"

#include "services/files/file_errors.h"

int writeFully(FileSystem& files, int handle, const char* bytes,
               std::size_t size, std::size_t* done) {
  *done = 0;
  while (*done < size) {
    long n = files.write(handle, bytes + *done, size - *done);
    if (n <= 0) {
      // A negative result is a negated errno value.
      return n < 0 ? static_cast<int>(-n) : fullDiskError();
    }
    *done += static_cast<std::size_t>(n);
  }
  return 0;
}
