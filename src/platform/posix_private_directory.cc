/*
 * Makes a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and deletes
 * it with its contents on destruction.
 */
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
  // mkdtemp replaces the X's inside path itself, which then names the new directory.
  if (::mkdtemp(path.data()) == nullptr) {
    *error = errno;
    return nullptr;
  }
  return std::unique_ptr<PrivateDirectory>(new PrivateDirectory(path));
}

PrivateDirectory::~PrivateDirectory() {
  // Lets go of the directory before it is removed.
  files_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool currentDirectoryWritable() {
  return ::access(".", W_OK) == 0;
}
