/*
 * Sorts errno values into a few ErrorKind groups and turns them into the C library's text. A value
 * without a case of its own, zero included, becomes other.
 */
#include "services/runtime/failure.h"

#include <cerrno>
#include <cstring>

ErrorKind errorKindOf(int error) {
  switch (error) {
    case ENOENT:
      return ErrorKind::missingFile;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return ErrorKind::missingDirectory;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
    case EDEADLK:
    case ENOLCK:
      return ErrorKind::lockConflict;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ErrorKind::refused;
    case EMLINK:
      return ErrorKind::noDirectoryEntry;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::noRoom;
    case EMFILE:
    case ENFILE:
      return ErrorKind::openFileLimit;
    case EXDEV:
      return ErrorKind::crossDevice;
    default:
      return ErrorKind::other;
  }
}

// A later strerror call may overwrite its text, so the caller gets a copy.
std::string errorText(int error) {
  return std::strerror(error);
}
