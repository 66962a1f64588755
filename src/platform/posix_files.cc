/*
 * Carries out FileSystem with POSIX calls made relative to one directory descriptor, which is
 * opened at construction and kept until destruction, so a later change of working directory does
 * not redirect relative names. Failures come back as negated errno values, or through the error
 * pointer for views and spill files. Methods with a folder path open that folder for the one call,
 * while those with a folder handle pass it through held(), which maps kDataFolder to the kept
 * directory. Descriptors returned to the caller stay open until passed to close().
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_file_calls.h"
#include "platform/posix_platform.h"

namespace {

// Must be called straight after the failing call, before anything else can change errno.
int failed() {
  return -errno;
}

class PosixFileSystem final : public FileSystem {
 public:
  // A failed open does not throw. The reason is saved at once, since errno will have changed by
  // the time lockDirectory() or list() reports it.
  explicit PosixFileSystem(const char* path)
      : directory_(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        directoryError_(directory_ < 0 ? errno : 0) {}
  ~PosixFileSystem() override {
    if (directory_ >= 0) {
      ::close(directory_);
    }
  }

  int lockDirectory() override {
    if (directory_ < 0) {
      return -directoryError_;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; only an interruption by
    // a signal is retried. The lock belongs to this open directory, so it lasts until the
    // destructor closes directory_, and a second object on the same directory conflicts even
    // within one process.
    while (::flock(directory_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) {
        return failed();
      }
    }
    return 0;
  }

  int open(const std::string& name, OpenMode mode) override {
    return openBlocking(directory_, name.c_str(), mode);
  }

  int lookUp(const std::string& name, bool followLink,
             FileInfo* info) override {
    struct stat st;
    if (::fstatat(directory_, name.c_str(), &st,
                  followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      return failed();
    }
    fillInfo(st, info);
    return 0;
  }

  long read(int handle, void* buffer, std::size_t size) override {
    // A short count is returned as it is, and 0 means end of file, so a caller that needs more
    // must call again. Only a signal that came before any byte was read causes a retry.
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
    // pread leaves the handle's position alone, so this can be mixed with read() on the same
    // handle.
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

  std::unique_ptr<FileView> view(int handle, std::size_t size,
                                 int* error) override {
    return newPosixFileView(handle, size, error);
  }

  long write(int handle, const void* buffer, std::size_t size) override {
    // May write fewer bytes than asked: if 60 of 100 are accepted, 60 is returned and the caller
    // must send the other 40.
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

  // An interrupted close is not retried: on Linux the descriptor is already released, and its
  // number may by then belong to a file another thread opened.
  int close(int handle) override { return ::close(handle) == 0 ? 0 : failed(); }

  int sync(int handle) override { return ::fsync(handle) == 0 ? 0 : failed(); }

  int startWriteBack(int handle) override {
#ifdef SYNC_FILE_RANGE_WRITE
    // Offset 0 with length 0 covers the whole file. This starts writing dirty pages without
    // waiting for them to reach the disk, so durability still needs sync().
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
    fillInfo(st, info);
    return 0;
  }

  // Empties the file but leaves the handle's position where it was; without a seek to 0, a later
  // write at that position would leave a hole in front.
  int truncate(int handle) override {
    return ::ftruncate(handle, 0) == 0 ? 0 : failed();
  }

  // An id of 0xFFFFFFFF becomes -1, which fchown takes as "leave this one unchanged".
  int changeOwner(int handle, std::uint32_t owner,
                  std::uint32_t group) override {
    return ::fchown(handle, static_cast<uid_t>(owner),
                    static_cast<gid_t>(group)) == 0
               ? 0
               : failed();
  }

  // The mode is applied exactly, without the umask that reduces the mode given to makeFolderAt().
  int changeMode(int handle, std::uint32_t mode) override {
    return ::fchmod(handle, static_cast<mode_t>(mode)) == 0 ? 0 : failed();
  }

  int list(std::vector<std::string>* names) override {
    if (directory_ < 0) {
      return -directoryError_;
    }
    // A handle of its own: reading the entries moves its position.
    int fd = ::openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return failed();
    }
    // On success the stream owns fd and closedir() closes it; on failure fd is still ours to
    // close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      int error = errno;
      ::close(fd);
      return -error;
    }
    names->clear();
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so a
    // zero set beforehand tells them apart.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names->push_back(std::move(name));
      }
    }
    // Read before closedir(), which may overwrite errno. After a failure names holds the entries
    // read so far.
    int error = errno;
    ::closedir(dir);
    return error != 0 ? -error : 0;
  }

  int remove(const std::string& name) override {
    return ::unlinkat(directory_, name.c_str(), 0) == 0 ? 0 : failed();
  }

  int rename(const std::string& from, const std::string& to) override {
    return renameNoReplace(directory_, from.c_str(), directory_, to.c_str());
  }

  // Makes created, renamed and removed names durable; the contents of the files need sync() on
  // their own handles.
  int syncDirectory() override {
    if (directory_ < 0) {
      return -EBADF;
    }
    return ::fsync(directory_) == 0 ? 0 : failed();
  }

  // Follows a symbolic link at the end of the path, unlike infoAt(). An absolute path ignores
  // directory_.
  int pathInfo(const std::string& path, FileInfo* info) override {
    struct stat st;
    if (::fstatat(directory_, path.c_str(), &st, 0) != 0) {
      return failed();
    }
    fillInfo(st, info);
    return 0;
  }

  int makeDirectory(const std::string& path) override {
    return ::mkdirat(directory_, path.c_str(), 0777) == 0 ? 0 : failed();
  }

  int moveInto(const std::string& name, const std::string& directory) override {
    // The folder was just made by the run: it must not be a link put there
    // since.
    int into = ::openat(directory_, directory.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (into < 0) {
      return failed();
    }
    int status = renameNoReplace(directory_, name.c_str(), into, name.c_str());
    ::close(into);
    return status;
  }

  // A move between two folders changes both, so after moveInto() the target needs this call and
  // the source needs syncDirectory().
  int syncDirectoryAt(const std::string& path) override {
    int fd =
        ::openat(directory_, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return failed();
    }
    int status = ::fsync(fd) == 0 ? 0 : failed();
    ::close(fd);
    return status;
  }

  int openInFolder(const std::string& folder, const std::string& name,
                   OpenMode mode) override {
    // Only a read-only open accepts a symbolic link as the folder; a mode that can write is
    // refused there, so it cannot be led to another place.
    int at = openFolder(folder, mode != OpenMode::readOnly);
    if (at < 0) {
      return at;
    }
    // The new descriptor does not depend on the folder's, which can be closed whether or not the
    // open worked.
    int fd = openBlocking(at, name.c_str(), mode);
    ::close(at);
    return fd;
  }

  int renameInFolder(const std::string& folder, const std::string& from,
                     const std::string& to) override {
    int at = openFolder(folder, true);
    if (at < 0) {
      return at;
    }
    int status = renameNoReplace(at, from.c_str(), at, to.c_str());
    ::close(at);
    return status;
  }

  int listFolder(const std::string& folder,
                 std::vector<FolderEntry>* entries) override {
    int at = openFolder(folder, true);
    if (at < 0) {
      return at;
    }
    return listEntries(at, entries);
  }

  int removeInFolder(const std::string& folder, const std::string& name,
                     bool isFolder) override {
    int at = openFolder(folder, true);
    if (at < 0) {
      return at;
    }
    // AT_REMOVEDIR removes only an empty directory, and without it unlinkat refuses directories,
    // so a wrong isFolder gives an error.
    int status = ::unlinkat(at, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0
                     ? 0
                     : failed();
    ::close(at);
    return status;
  }

  // The caller owns the returned handle and can pass it as the folder of the other methods that
  // take one.
  int openFolderAt(int folder, const std::string& path,
                   bool followLink) override {
    int fd = ::openat(
        held(folder), path.c_str(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    return fd >= 0 ? fd : failed();
  }

  int readLinkAt(int folder, const std::string& name, FileInfo* link,
                 std::string* target) override {
    return readLinkIn(held(folder), name.c_str(), link, target);
  }

  int infoAt(int folder, const std::string& name, FileInfo* info) override {
    struct stat st;
    if (::fstatat(held(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failed();
    }
    fillInfo(st, info);
    return 0;
  }

  int makeFolderAt(int folder, const std::string& name,
                   std::uint32_t mode) override {
    return ::mkdirat(held(folder), name.c_str(), static_cast<mode_t>(mode)) == 0
               ? 0
               : failed();
  }

  int openFileAt(int folder, const std::string& name, OpenMode mode) override {
    return openBlocking(held(folder), name.c_str(), mode, O_NOFOLLOW);
  }

  int renameAt(int fromFolder, const std::string& from, int toFolder,
               const std::string& to) override {
    return renameNoReplace(held(fromFolder), from.c_str(), held(toFolder),
                           to.c_str());
  }

  int removeAt(int folder, const std::string& name, bool isFolder) override {
    return ::unlinkat(held(folder), name.c_str(),
                      isFolder ? AT_REMOVEDIR : 0) == 0
               ? 0
               : failed();
  }

  int listAt(int folder, std::vector<FolderEntry>* entries) override {
    // A handle of its own: reading the entries moves its position.
    int fd = ::openat(held(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return failed();
    }
    return listEntries(fd, entries);
  }

  int createUnnamed() override {
    return createUnnamedIn(directory_);
  }

  int linkUnnamed(int handle, const std::string& name) override {
    return linkUnnamedInto(handle, directory_, name.c_str());
  }

  // The copy shares its position with the original, so a read or seek on one moves the other. Each
  // must be closed separately.
  int duplicate(int handle) override {
    int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? fd : failed();
  }

  std::uint32_t effectiveUser() override {
    return static_cast<std::uint32_t>(::geteuid());
  }

  std::unique_ptr<SpillFiles> spillFilesAt(const std::string& path,
                                           int* error) override {
    return newPosixSpillFiles(path, error);
  }

  std::int64_t directoryVersion() override {
    struct stat st;
    if (directory_ < 0 || ::fstat(directory_, &st) != 0) {
      return directory_ < 0 ? -ENOENT : failed();
    }
    if (st.st_nlink == 0) {
      return -ENOENT;  // the directory was removed under us
    }
    // Mixes both times so that a change in either normally alters the result. With a modification
    // time of 5 s and 3 ns and a change time whose nanosecond part is 4, it is 5000000003 ^ 8 =
    // 5000000011. Equal values suggest, but do not prove, an unchanged directory.
    std::int64_t version =
        (static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec) ^
        (static_cast<std::int64_t>(st.st_ctim.tv_nsec) << 1);
    // Negative results mean errors, so a version that is zero or negative is replaced by 1.
    return version > 0 ? version : 1;
  }

 private:
  int held(int folder) const {
    return folder == kDataFolder ? directory_ : folder;
  }

  // A handle on the folder at `path`; with `noLink` its last part may not
  // be a symbolic link.
  int openFolder(const std::string& path, bool noLink) {
    int fd = ::openat(
        directory_, path.c_str(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noLink ? O_NOFOLLOW : 0));
    return fd >= 0 ? fd : failed();
  }

  // Must stay declared before directoryError_, whose initializer reads it and the errno left by
  // its open.
  int directory_;
  int directoryError_;  ///< why the directory could not be opened
};

}  // namespace

std::unique_ptr<FileSystem> newPosixFileSystem() {
  return std::make_unique<PosixFileSystem>(".");
}

// Never returns null for a path that cannot be opened; the failure shows in later calls.
std::unique_ptr<FileSystem> newPosixFileSystemAt(const std::string& path) {
  return std::make_unique<PosixFileSystem>(path.c_str());
}
