#include "services/files/file_errors.h"

#include <cerrno>
#include <cstring>

namespace {

struct ErrorRow {
  FileOperation operation;
  int error;
  FailureCode code;
};

// Each operation's errors that do not give its default failure. EWOULDBLOCK
// is EAGAIN on Linux and EDEADLOCK is EDEADLK, so neither has a row.
constexpr ErrorRow kErrorRows[] = {
    // openForReading: any other error gives 53; a name that went away since the
    // listing is simply not found.
    {FileOperation::openForReading, ENOTDIR, 76},
    {FileOperation::openForReading, ELOOP, 76},
    {FileOperation::openForReading, ENAMETOOLONG, 76},
    {FileOperation::openForReading, EAGAIN, 70},
    {FileOperation::openForReading, EBUSY, 70},
    {FileOperation::openForReading, ETXTBSY, 70},
    {FileOperation::openForReading, EDEADLK, 70},
    {FileOperation::openForReading, ENOLCK, 70},
    {FileOperation::openForReading, EACCES, 75},
    {FileOperation::openForReading, EPERM, 75},
    {FileOperation::openForReading, EROFS, 75},
    {FileOperation::openForReading, EISDIR, 75},
    // create: any other error gives 75; a lock conflict on a new name is no
    // conflict with another holder.
    {FileOperation::create, ENOTDIR, 76},
    {FileOperation::create, ELOOP, 76},
    {FileOperation::create, ENAMETOOLONG, 76},
    {FileOperation::create, EMLINK, 67},
    {FileOperation::create, ENOSPC, 67},
    {FileOperation::create, EDQUOT, 67},
    {FileOperation::create, EFBIG, 67},
    // openForAppending: any other error gives 75.
    {FileOperation::openForAppending, ENOTDIR, 76},
    {FileOperation::openForAppending, ELOOP, 76},
    {FileOperation::openForAppending, ENAMETOOLONG, 76},
    {FileOperation::openForAppending, EAGAIN, 70},
    {FileOperation::openForAppending, EBUSY, 70},
    {FileOperation::openForAppending, ETXTBSY, 70},
    {FileOperation::openForAppending, EDEADLK, 70},
    {FileOperation::openForAppending, ENOLCK, 70},
    // createEmpty: any other error gives 75.
    {FileOperation::createEmpty, ENOTDIR, 76},
    {FileOperation::createEmpty, ELOOP, 76},
    {FileOperation::createEmpty, ENAMETOOLONG, 76},
    {FileOperation::createEmpty, EMLINK, 67},
    {FileOperation::createEmpty, ENOSPC, 67},
    {FileOperation::createEmpty, EDQUOT, 67},
    {FileOperation::createEmpty, EFBIG, 67},
    {FileOperation::createEmpty, EAGAIN, 70},
    {FileOperation::createEmpty, EBUSY, 70},
    {FileOperation::createEmpty, ETXTBSY, 70},
    {FileOperation::createEmpty, EDEADLK, 70},
    {FileOperation::createEmpty, ENOLCK, 70},
    // access: any other error gives 75.
    {FileOperation::access, EAGAIN, 70},
    {FileOperation::access, EBUSY, 70},
    {FileOperation::access, ETXTBSY, 70},
    {FileOperation::access, EDEADLK, 70},
    {FileOperation::access, ENOLCK, 70},
    // write: any other error gives 75.
    {FileOperation::write, ENOSPC, 61},
    {FileOperation::write, EDQUOT, 61},
    {FileOperation::write, EFBIG, 61},
    {FileOperation::write, EAGAIN, 70},
    {FileOperation::write, EBUSY, 70},
    {FileOperation::write, ETXTBSY, 70},
    {FileOperation::write, EDEADLK, 70},
    {FileOperation::write, ENOLCK, 70},
    // closeChannel: any other error gives 75.
    {FileOperation::closeChannel, ENOSPC, 61},
    {FileOperation::closeChannel, EDQUOT, 61},
    {FileOperation::closeChannel, EFBIG, 61},
    {FileOperation::closeChannel, EAGAIN, 70},
    {FileOperation::closeChannel, EBUSY, 70},
    {FileOperation::closeChannel, ETXTBSY, 70},
    {FileOperation::closeChannel, EDEADLK, 70},
    {FileOperation::closeChannel, ENOLCK, 70},
    // closeCreated: any other error gives 75.
    {FileOperation::closeCreated, ENOSPC, 61},
    {FileOperation::closeCreated, EDQUOT, 61},
    {FileOperation::closeCreated, EFBIG, 61},
    // rename: any other error gives 5; rename never replaces: a name taken
    // meanwhile is 58. A refusal (a sticky directory, a directory not
    // writable) is 70 as for an open: 58 would send the sysop looking for a
    // backup that is not there.
    {FileOperation::rename, ENOENT, 53},
    {FileOperation::rename, ENOTDIR, 76},
    {FileOperation::rename, ELOOP, 76},
    {FileOperation::rename, ENAMETOOLONG, 76},
    {FileOperation::rename, EACCES, 70},
    {FileOperation::rename, EPERM, 70},
    {FileOperation::rename, EROFS, 58},
    {FileOperation::rename, EISDIR, 58},
    {FileOperation::rename, EXDEV, 74},
    {FileOperation::rename, EEXIST, 58},
    // openForSync: any other error gives 75.
    {FileOperation::openForSync, ENOENT, 53},
    // sync: any other error gives 75.
    {FileOperation::sync, ENOSPC, 61},
    {FileOperation::sync, EDQUOT, 61},
    {FileOperation::sync, EFBIG, 61},
    // lock: any other error gives 75.
    {FileOperation::lock, EAGAIN, 70},
    {FileOperation::lock, EBUSY, 70},
    {FileOperation::lock, ETXTBSY, 70},
    {FileOperation::lock, EDEADLK, 70},
    {FileOperation::lock, ENOLCK, 70},
    // listDirectory: any other error gives 76.
    {FileOperation::listDirectory, EACCES, 75},
    {FileOperation::listDirectory, EPERM, 75},
    {FileOperation::listDirectory, EROFS, 75},
    {FileOperation::listDirectory, EISDIR, 75},
    // archive: any other error gives 75.
    {FileOperation::archive, ENOENT, 76},
    {FileOperation::archive, ENOTDIR, 76},
    {FileOperation::archive, ELOOP, 76},
    {FileOperation::archive, ENAMETOOLONG, 76},
    {FileOperation::archive, ENOSPC, 61},
    {FileOperation::archive, EDQUOT, 61},
    {FileOperation::archive, EFBIG, 61},
    {FileOperation::archive, EMLINK, 61},
    {FileOperation::archive, EAGAIN, 70},
    {FileOperation::archive, EBUSY, 70},
    {FileOperation::archive, ETXTBSY, 70},
    {FileOperation::archive, EDEADLK, 70},
    {FileOperation::archive, ENOLCK, 70},
    {FileOperation::archive, EXDEV, 74},
    // createSpill: any other error gives 75; no room for one more file is a
    // full disk, as for the writes that follow.
    {FileOperation::createSpill, ENOSPC, 61},
    {FileOperation::createSpill, EDQUOT, 61},
    {FileOperation::createSpill, EMLINK, 61},
};

struct DefaultRow {
  FileOperation operation;
  FailureCode code;
};

// What every error not in the rows above gives.
constexpr DefaultRow kDefaults[] = {
    {FileOperation::openForReading, 53},
    {FileOperation::create, 75},
    {FileOperation::openForAppending, 75},
    {FileOperation::createEmpty, 75},
    {FileOperation::access, 75},
    {FileOperation::write, 75},
    {FileOperation::closeChannel, 75},
    {FileOperation::closeCreated, 75},
    {FileOperation::rename, 5},
    {FileOperation::openForSync, 75},
    {FileOperation::sync, 75},
    {FileOperation::lock, 75},
    {FileOperation::listDirectory, 76},
    {FileOperation::archive, 75},
    {FileOperation::createSpill, 75},
};

}  // namespace

FailureCode failureFor(FileOperation operation, int error) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.operation == operation && row.error == error) {
      return row.code;
    }
  }
  for (const DefaultRow& row : kDefaults) {
    if (row.operation == operation) {
      return row.code;
    }
  }
  return 75;
}

bool isMissingFile(int error) {
  return error == ENOENT;
}

bool isMissingOnPath(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP ||
         error == ENAMETOOLONG;
}

bool isLockUnavailable(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP ||
         error == ENOSYS;
}

bool isAlreadyThere(int error) {
  return error == EEXIST;
}

bool isRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EISDIR;
}

bool isReadOnlyFilesystem(int error) {
  return error == EROFS;
}

bool isOverSizeLimit(int error) {
  return error == EFBIG;
}

int overSizeLimitError() {
  return EFBIG;
}

std::string sizeLimitAdvice() {
  return "raise the file size limit (ulimit -f, LimitFSIZE= of a service) and "
         "run again";
}

bool isOutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

int fullDiskError() {
  return ENOSPC;
}

int alreadyThereError() {
  return EEXIST;
}

int missingFileError() {
  return ENOENT;
}

int readOnlyError() {
  return EROFS;
}

int notPermittedError() {
  return EPERM;
}

bool isUnsupported(int error) {
  return error == EOPNOTSUPP;
}

bool isNoFolder(int error) {
  return error == ENOTDIR || error == ELOOP;
}

bool isNoLink(int error) {
  return error == EINVAL;
}

std::string errorText(int error) {
  return std::strerror(error);
}
