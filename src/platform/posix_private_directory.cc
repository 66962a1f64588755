#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/posix_platform.h"

PrivateDirectory::PrivateDirectory(std::string path)
    : path_(std::move(path)), files_(newPosixFileSystemAt(path_)) {}

std::unique_ptr<PrivateDirectory> PrivateDirectory::make(int* error) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && *base ? base : "/tmp") +
                     "/velmora-dry-run-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    *error = errno;
    return nullptr;
  }
  return std::unique_ptr<PrivateDirectory>(new PrivateDirectory(path));
}

PrivateDirectory::~PrivateDirectory() {
  files_.reset();
  // Made read-only for a run that must not write, it is ours to empty.
  ::chmod(path_.c_str(), 0700);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int PrivateDirectory::copyLink(const std::string& name) {
  char target[4096];
  ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
  if (n < 0) {
    return -errno;
  }
  target[n] = '\0';
  std::string link = path_ + "/" + name;
  return ::symlink(target, link.c_str()) == 0 ? 0 : -errno;
}

int PrivateDirectory::makeFifo(const std::string& name) {
  std::string fifo = path_ + "/" + name;
  return ::mkfifo(fifo.c_str(), 0600) == 0 ? 0 : -errno;
}

int PrivateDirectory::makeReadOnly() {
  return ::chmod(path_.c_str(), 0500) == 0 ? 0 : -errno;
}

std::string currentDirectoryPath(int* error) {
  std::error_code failed;
  std::string path = std::filesystem::current_path(failed).string();
  if (failed) {
    *error = failed.value();
    return "";
  }
  return path;
}

bool currentDirectoryWritable() {
  return ::access(".", W_OK) == 0;
}
