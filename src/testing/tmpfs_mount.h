// For tests: a small real filesystem, to fill up or make read-only.
#ifndef VELMORA_TESTING_TMPFS_MOUNT_H_
#define VELMORA_TESTING_TMPFS_MOUNT_H_

#include <cstddef>
#include <string>

/// A tmpfs of `bytes` mounted over a test directory for the life of the
/// object (needs root); files are written into it after the mount.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, std::size_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  /// Why the mount was not made, for a skipped test.
  const std::string& error() const { return error_; }
  bool remountReadOnly();
  /// What is left for files to grow into.
  std::size_t freeBytes() const;

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

#endif  // VELMORA_TESTING_TMPFS_MOUNT_H_
