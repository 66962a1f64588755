#include "platform/posix_file_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

int failed() {
  return -errno;
}

int openFlags(OpenMode mode) {
  // A FIFO must not hold the open, nor a terminal become ours; what is
  // opened is checked by the caller before a byte moves.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case OpenMode::readOnly:
      flags |= O_RDONLY;
      break;
    case OpenMode::readWrite:
      flags |= O_RDWR | O_NOFOLLOW;
      break;
    case OpenMode::writeOnly:
      flags |= O_WRONLY | O_NOFOLLOW;
      break;
    case OpenMode::createEmpty:
      flags |= O_WRONLY | O_CREAT | O_NOFOLLOW;
      break;
    case OpenMode::createNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
  }
  return flags;
}

}  // namespace

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return failed();
  }
#endif
  // A filesystem without the flag: a hard link never replaces either; a
  // failed unlink takes the new link back so that nothing changes.
  if (linkat(fromDir, from, toDir, to, 0) != 0) {
    return failed();
  }
  if (unlinkat(fromDir, from, 0) != 0) {
    int error = errno;
    unlinkat(toDir, to, 0);
    return -error;
  }
  return 0;
}

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return FileKind::regular;
  }
  if (S_ISDIR(mode)) {
    return FileKind::directory;
  }
  if (S_ISLNK(mode)) {
    return FileKind::symbolicLink;
  }
  if (S_ISFIFO(mode)) {
    return FileKind::fifo;
  }
  if (S_ISSOCK(mode)) {
    return FileKind::socket;
  }
  return FileKind::device;
}

void fillInfo(const struct stat& st, FileInfo* info) {
  info->device = st.st_dev;
  info->inode = st.st_ino;
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                     st.st_mtim.tv_nsec;
  info->changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                    st.st_ctim.tv_nsec;
  info->kind = kindOf(st.st_mode);
  info->links = st.st_nlink;
  info->owner = st.st_uid;
  info->group = st.st_gid;
  info->mode = st.st_mode & 07777;
}

int openBlocking(int at, const char* name, OpenMode mode, int extra) {
  // Owner only until the caller gives the file the owner and mode it
  // wants: the umask decides nothing.
  int fd = ::openat(at, name, openFlags(mode) | extra, 0600);
  if (fd < 0) {
    return failed();
  }
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

int listEntries(int fd, std::vector<FolderEntry>* entries) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return -error;
  }
  entries->clear();
  errno = 0;
  int error = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
      break;
    }
    entries->push_back({std::move(name), kindOf(st.st_mode)});
    errno = 0;
  }
  if (error == 0) {
    error = errno;
  }
  ::closedir(dir);
  return error != 0 ? -error : 0;
}

int createUnnamedIn(int directory) {
#ifdef O_TMPFILE
  int fd = ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    return fd;
  }
  // Kernels and file systems without unnamed files say so in several ways.
  if (errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP) {
    return -EOPNOTSUPP;
  }
  return failed();
#else
  (void)directory;
  return -EOPNOTSUPP;
#endif
}

int linkUnnamedInto(int handle, int directory, const char* name) {
  // Through the process's own view of the handle first, which needs no
  // privilege; a kernel that hides it may still link the handle itself.
  std::string self = "/proc/self/fd/" + std::to_string(handle);
  if (::linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW) ==
      0) {
    return 0;
  }
  if (errno == EEXIST || errno == ENOSPC || errno == EDQUOT ||
      errno == EMLINK) {
    return failed();
  }
#ifdef AT_EMPTY_PATH
  if (::linkat(handle, "", directory, name, AT_EMPTY_PATH) == 0) {
    return 0;
  }
#endif
  return failed();
}

int readLinkIn(int folder, const char* name, FileInfo* link,
               std::string* target) {
  // A handle on the link itself: what is looked at and what is read are
  // of one link, whatever the name holds by then.
  int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return failed();
  }
  struct stat st;
  int status = ::fstat(fd, &st) == 0 ? 0 : failed();
  if (status == 0 && !S_ISLNK(st.st_mode)) {
    status = -EINVAL;
  }
  if (status == 0) {
    fillInfo(st, link);
    std::string text(4096, '\0');
    ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
    if (n < 0) {
      status = failed();
    } else if (static_cast<std::size_t>(n) == text.size()) {
      status = -ENAMETOOLONG;
    } else {
      text.resize(static_cast<std::size_t>(n));
      *target = std::move(text);
    }
  }
  ::close(fd);
  return status;
}
