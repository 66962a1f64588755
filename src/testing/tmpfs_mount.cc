/*
 * Mounts a size-limited tmpfs in the constructor and detaches it in the destructor only if that
 * worked; a failed mount is kept as text and not thrown, so callers ask mounted() first.
 */
#include "testing/tmpfs_mount.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TmpfsMount::TmpfsMount(const std::string& path, std::size_t bytes)
    : path_(path) {
  std::string options = "size=" + std::to_string(bytes);
  if (geteuid() == 0 &&
      mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = geteuid() != 0 ? "needs root to mount a tmpfs"
                            : std::string("mount: ") + std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) {
    // MNT_DETACH takes the mount out of the tree at once, even while files in it are open.
    umount2(path_.c_str(), MNT_DETACH);
  }
}

bool TmpfsMount::remountReadOnly() {
  return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
               nullptr) == 0;
}

std::size_t TmpfsMount::freeBytes() const {
  struct statvfs st;
  if (statvfs(path_.c_str(), &st) != 0) {
    return 0;
  }
  return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}
