#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/spill_files.h"

namespace {

// The filesystem or the kernel has no unnamed files: the open says so in
// one of these ways (the flag includes O_DIRECTORY, hence EISDIR).
bool noTmpfile(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// All `size` bytes through `call` (pread or pwrite) from `offset` on: 0,
// or -errno; a call that moves no byte gives -`none`.
template <class Byte, class Call>
int whole(Byte* at, std::size_t size, std::uint64_t offset, int none,
          Call call) {
  while (size > 0) {
    ssize_t n = call(at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -errno;
    }
    if (n == 0) {
      return -none;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

class PosixSpillFiles final : public SpillFiles {
 public:
  PosixSpillFiles(int directory, bool tmpfile)
      : directory_(directory), tmpfile_(tmpfile) {}
  ~PosixSpillFiles() override { ::close(directory_); }

  int create() override {
    if (tmpfile_.load()) {
      // O_EXCL: the file can never be given a name, not even by us.
      int fd = ::openat(directory_, ".",
                        O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
      if (fd >= 0) {
        return fd;
      }
      if (!noTmpfile(errno)) {
        return -errno;
      }
      tmpfile_.store(false);
    }
    return createInPrivateDirectory();
  }

  int writeAt(int handle, const void* bytes, std::size_t size,
              std::uint64_t offset) override {
    return whole(static_cast<const char*>(bytes), size, offset, ENOSPC,
                 [handle](const char* at, std::size_t n, off_t from) {
                   return ::pwrite(handle, at, n, from);
                 });
  }

  int readAt(int handle, void* buffer, std::size_t size,
             std::uint64_t offset) override {
    return whole(static_cast<char*>(buffer), size, offset, EIO,
                 [handle](char* at, std::size_t n, off_t from) {
                   return ::pread(handle, at, n, from);
                 });
  }

  void close(int handle) override { ::close(handle); }

 private:
  // A directory of our own, so that no one can put a name of theirs where
  // the file is made; it and the file are gone before the file is used.
  int createInPrivateDirectory() {
    char name[32];
    int subdirectory = -1;
    for (int tries = 0; subdirectory < 0; ++tries) {
      std::uint64_t random = 0;
      if (::getrandom(&random, sizeof random, 0) !=
          static_cast<ssize_t>(sizeof random)) {
        return -errno;
      }
      std::snprintf(name, sizeof name, ".velmora-spill-%016llx",
                    static_cast<unsigned long long>(random));
      if (::mkdirat(directory_, name, 0700) == 0) {
        subdirectory = ::openat(
            directory_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (subdirectory < 0) {
          int error = errno;
          ::unlinkat(directory_, name, AT_REMOVEDIR);
          return -error;
        }
      } else if (errno != EEXIST || tries == 100) {
        return -errno;
      }
    }
    // Another account that may write here could have swapped the directory
    // for one of its own between the two calls.
    struct stat st;
    if (::fstat(subdirectory, &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
      ::close(subdirectory);
      return -EACCES;
    }
    int fd = ::openat(subdirectory, "spill",
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && ::unlinkat(subdirectory, "spill", 0) != 0) {
      error = errno;
      ::close(fd);
      fd = -1;
    }
    ::close(subdirectory);
    ::unlinkat(directory_, name, AT_REMOVEDIR);
    return fd >= 0 ? fd : -error;
  }

  int directory_;
  std::atomic<bool> tmpfile_;  ///< not known to lack unnamed files
};

std::unique_ptr<SpillFiles> open(const std::string& path, bool tmpfile,
                                 int* error) {
  int directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    *error = errno;
    return nullptr;
  }
  return std::make_unique<PosixSpillFiles>(directory, tmpfile);
}

}  // namespace

std::unique_ptr<SpillFiles> newPosixSpillFiles(const std::string& path,
                                               int* error) {
  return open(path, true, error);
}

std::unique_ptr<SpillFiles> newPosixSpillFilesWithoutTmpfile(
    const std::string& path, int* error) {
  return open(path, false, error);
}
