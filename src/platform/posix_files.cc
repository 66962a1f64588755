#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix_platform.h"

namespace {

int failed() {
  return -errno;
}

int renameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return failed();
  }
#endif
  // A filesystem without the flag: a hard link never replaces either; a
  // failed unlink takes the new link back so that nothing changes.
  if (link(from, to) != 0) {
    return failed();
  }
  if (unlink(from) != 0) {
    int error = errno;
    unlink(to);
    return -error;
  }
  return 0;
}

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem()
      : directory_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~PosixFileSystem() override {
    if (directory_ >= 0) {
      ::close(directory_);
    }
  }

  int open(const std::string& name, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::readOnly:
        flags |= O_RDONLY;
        break;
      case OpenMode::readWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::writeOnly:
        flags |= O_WRONLY;
        break;
      case OpenMode::createEmpty:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
      case OpenMode::createNew:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    }
    int fd = ::open(name.c_str(), flags, 0666);
    return fd >= 0 ? fd : failed();
  }

  long read(int handle, void* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(handle, buffer, size);
      if (n >= 0) {
        return static_cast<long>(n);
      }
      if (errno != EINTR) {
        return failed();
      }
    }
  }

  long readAt(int handle, void* buffer, std::size_t size,
              std::uint64_t offset) override {
    for (;;) {
      ssize_t n = ::pread(handle, buffer, size, static_cast<off_t>(offset));
      if (n >= 0) {
        return static_cast<long>(n);
      }
      if (errno != EINTR) {
        return failed();
      }
    }
  }

  long write(int handle, const void* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::write(handle, buffer, size);
      if (n >= 0) {
        return static_cast<long>(n);
      }
      if (errno != EINTR) {
        return failed();
      }
    }
  }

  long long seek(int handle, long long offset) override {
    off_t at = ::lseek(handle, static_cast<off_t>(offset), SEEK_SET);
    return at >= 0 ? static_cast<long long>(at) : failed();
  }

  int close(int handle) override { return ::close(handle) == 0 ? 0 : failed(); }

  int sync(int handle) override { return ::fsync(handle) == 0 ? 0 : failed(); }

  int startWriteBack(int handle) override {
#ifdef SYNC_FILE_RANGE_WRITE
    return ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE) == 0
               ? 0
               : failed();
#else
    (void)handle;
    return 0;
#endif
  }

  int info(int handle, FileInfo* info) override {
    struct stat st;
    if (::fstat(handle, &st) != 0) {
      return failed();
    }
    info->device = st.st_dev;
    info->inode = st.st_ino;
    info->size = static_cast<std::uint64_t>(st.st_size);
    info->modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
        st.st_mtim.tv_nsec;
    info->isDirectory = S_ISDIR(st.st_mode);
    return 0;
  }

  int list(std::vector<std::string>* names) override {
    DIR* dir = ::opendir(".");
    if (dir == nullptr) {
      return failed();
    }
    names->clear();
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names->push_back(std::move(name));
      }
    }
    int error = errno;
    ::closedir(dir);
    return error != 0 ? -error : 0;
  }

  int rename(const std::string& from, const std::string& to) override {
    return renameNoReplace(from.c_str(), to.c_str());
  }

  int syncDirectory() override {
    if (directory_ < 0) {
      return -EBADF;
    }
    return ::fsync(directory_) == 0 ? 0 : failed();
  }

  std::int64_t directoryVersion() override {
    struct stat st;
    if (directory_ < 0 || ::fstat(directory_, &st) != 0) {
      return directory_ < 0 ? -ENOENT : failed();
    }
    if (st.st_nlink == 0) {
      return -ENOENT;  // the directory was removed under us
    }
    std::int64_t version =
        (static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec) ^
        (static_cast<std::int64_t>(st.st_ctim.tv_nsec) << 1);
    return version > 0 ? version : 1;
  }

 private:
  int directory_;
};

}  // namespace

std::unique_ptr<FileSystem> newPosixFileSystem() {
  return std::make_unique<PosixFileSystem>();
}
