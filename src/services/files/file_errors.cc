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
    {FileOperation::openForReading, ENOTDIR, kPathNotFound},
    {FileOperation::openForReading, ELOOP, kPathNotFound},
    {FileOperation::openForReading, ENAMETOOLONG, kPathNotFound},
    {FileOperation::openForReading, EAGAIN, kPermissionDenied},
    {FileOperation::openForReading, EBUSY, kPermissionDenied},
    {FileOperation::openForReading, ETXTBSY, kPermissionDenied},
    {FileOperation::openForReading, EDEADLK, kPermissionDenied},
    {FileOperation::openForReading, ENOLCK, kPermissionDenied},
    {FileOperation::openForReading, EACCES, kPathFileAccessError},
    {FileOperation::openForReading, EPERM, kPathFileAccessError},
    {FileOperation::openForReading, EROFS, kPathFileAccessError},
    {FileOperation::openForReading, EISDIR, kPathFileAccessError},
    // create: any other error gives 75; a lock conflict on a new name is no
    // conflict with another holder.
    {FileOperation::create, ENOTDIR, kPathNotFound},
    {FileOperation::create, ELOOP, kPathNotFound},
    {FileOperation::create, ENAMETOOLONG, kPathNotFound},
    {FileOperation::create, EMLINK, kTooManyFiles},
    {FileOperation::create, ENOSPC, kTooManyFiles},
    {FileOperation::create, EDQUOT, kTooManyFiles},
    {FileOperation::create, EFBIG, kTooManyFiles},
    // openForAppending: any other error gives 75.
    {FileOperation::openForAppending, ENOTDIR, kPathNotFound},
    {FileOperation::openForAppending, ELOOP, kPathNotFound},
    {FileOperation::openForAppending, ENAMETOOLONG, kPathNotFound},
    {FileOperation::openForAppending, EAGAIN, kPermissionDenied},
    {FileOperation::openForAppending, EBUSY, kPermissionDenied},
    {FileOperation::openForAppending, ETXTBSY, kPermissionDenied},
    {FileOperation::openForAppending, EDEADLK, kPermissionDenied},
    {FileOperation::openForAppending, ENOLCK, kPermissionDenied},
    // createEmpty: any other error gives 75.
    {FileOperation::createEmpty, ENOTDIR, kPathNotFound},
    {FileOperation::createEmpty, ELOOP, kPathNotFound},
    {FileOperation::createEmpty, ENAMETOOLONG, kPathNotFound},
    {FileOperation::createEmpty, EMLINK, kTooManyFiles},
    {FileOperation::createEmpty, ENOSPC, kTooManyFiles},
    {FileOperation::createEmpty, EDQUOT, kTooManyFiles},
    {FileOperation::createEmpty, EFBIG, kTooManyFiles},
    {FileOperation::createEmpty, EAGAIN, kPermissionDenied},
    {FileOperation::createEmpty, EBUSY, kPermissionDenied},
    {FileOperation::createEmpty, ETXTBSY, kPermissionDenied},
    {FileOperation::createEmpty, EDEADLK, kPermissionDenied},
    {FileOperation::createEmpty, ENOLCK, kPermissionDenied},
    // access: any other error gives 75.
    {FileOperation::access, EAGAIN, kPermissionDenied},
    {FileOperation::access, EBUSY, kPermissionDenied},
    {FileOperation::access, ETXTBSY, kPermissionDenied},
    {FileOperation::access, EDEADLK, kPermissionDenied},
    {FileOperation::access, ENOLCK, kPermissionDenied},
    // write: any other error gives 75.
    {FileOperation::write, ENOSPC, kDiskFull},
    {FileOperation::write, EDQUOT, kDiskFull},
    {FileOperation::write, EFBIG, kDiskFull},
    {FileOperation::write, EAGAIN, kPermissionDenied},
    {FileOperation::write, EBUSY, kPermissionDenied},
    {FileOperation::write, ETXTBSY, kPermissionDenied},
    {FileOperation::write, EDEADLK, kPermissionDenied},
    {FileOperation::write, ENOLCK, kPermissionDenied},
    // closeChannel: any other error gives 75.
    {FileOperation::closeChannel, ENOSPC, kDiskFull},
    {FileOperation::closeChannel, EDQUOT, kDiskFull},
    {FileOperation::closeChannel, EFBIG, kDiskFull},
    {FileOperation::closeChannel, EAGAIN, kPermissionDenied},
    {FileOperation::closeChannel, EBUSY, kPermissionDenied},
    {FileOperation::closeChannel, ETXTBSY, kPermissionDenied},
    {FileOperation::closeChannel, EDEADLK, kPermissionDenied},
    {FileOperation::closeChannel, ENOLCK, kPermissionDenied},
    // closeCreated: any other error gives 75.
    {FileOperation::closeCreated, ENOSPC, kDiskFull},
    {FileOperation::closeCreated, EDQUOT, kDiskFull},
    {FileOperation::closeCreated, EFBIG, kDiskFull},
    // rename: any other error gives 5; rename never replaces: a name taken
    // meanwhile is 58. A refusal (a sticky directory, a directory not
    // writable) is 70 as for an open: 58 would send the sysop looking for a
    // backup that is not there.
    {FileOperation::rename, ENOENT, kFileNotFound},
    {FileOperation::rename, ENOTDIR, kPathNotFound},
    {FileOperation::rename, ELOOP, kPathNotFound},
    {FileOperation::rename, ENAMETOOLONG, kPathNotFound},
    {FileOperation::rename, EACCES, kPermissionDenied},
    {FileOperation::rename, EPERM, kPermissionDenied},
    {FileOperation::rename, EROFS, kFileAlreadyExists},
    {FileOperation::rename, EISDIR, kFileAlreadyExists},
    {FileOperation::rename, EXDEV, kRenameAcrossDisks},
    {FileOperation::rename, EEXIST, kFileAlreadyExists},
    // openForSync: any other error gives 75.
    {FileOperation::openForSync, ENOENT, kFileNotFound},
    // sync: any other error gives 75.
    {FileOperation::sync, ENOSPC, kDiskFull},
    {FileOperation::sync, EDQUOT, kDiskFull},
    {FileOperation::sync, EFBIG, kDiskFull},
    // lock: any other error gives 75.
    {FileOperation::lock, EAGAIN, kPermissionDenied},
    {FileOperation::lock, EBUSY, kPermissionDenied},
    {FileOperation::lock, ETXTBSY, kPermissionDenied},
    {FileOperation::lock, EDEADLK, kPermissionDenied},
    {FileOperation::lock, ENOLCK, kPermissionDenied},
    // listDirectory: any other error gives 76.
    {FileOperation::listDirectory, EACCES, kPathFileAccessError},
    {FileOperation::listDirectory, EPERM, kPathFileAccessError},
    {FileOperation::listDirectory, EROFS, kPathFileAccessError},
    {FileOperation::listDirectory, EISDIR, kPathFileAccessError},
    // archive: any other error gives 75.
    {FileOperation::archive, ENOENT, kPathNotFound},
    {FileOperation::archive, ENOTDIR, kPathNotFound},
    {FileOperation::archive, ELOOP, kPathNotFound},
    {FileOperation::archive, ENAMETOOLONG, kPathNotFound},
    {FileOperation::archive, ENOSPC, kDiskFull},
    {FileOperation::archive, EDQUOT, kDiskFull},
    {FileOperation::archive, EFBIG, kDiskFull},
    {FileOperation::archive, EMLINK, kDiskFull},
    {FileOperation::archive, EAGAIN, kPermissionDenied},
    {FileOperation::archive, EBUSY, kPermissionDenied},
    {FileOperation::archive, ETXTBSY, kPermissionDenied},
    {FileOperation::archive, EDEADLK, kPermissionDenied},
    {FileOperation::archive, ENOLCK, kPermissionDenied},
    {FileOperation::archive, EXDEV, kRenameAcrossDisks},
    // createSpill: any other error gives 75; no room for one more file is a
    // full disk, as for the writes that follow.
    {FileOperation::createSpill, ENOSPC, kDiskFull},
    {FileOperation::createSpill, EDQUOT, kDiskFull},
    {FileOperation::createSpill, EMLINK, kDiskFull},
};

struct DefaultRow {
  FileOperation operation;
  FailureCode code;
};

// What every error not in the rows above gives.
constexpr DefaultRow kDefaults[] = {
    {FileOperation::openForReading, kFileNotFound},
    {FileOperation::create, kPathFileAccessError},
    {FileOperation::openForAppending, kPathFileAccessError},
    {FileOperation::createEmpty, kPathFileAccessError},
    {FileOperation::access, kPathFileAccessError},
    {FileOperation::write, kPathFileAccessError},
    {FileOperation::closeChannel, kPathFileAccessError},
    {FileOperation::closeCreated, kPathFileAccessError},
    {FileOperation::rename, kIllegalFunctionCall},
    {FileOperation::openForSync, kPathFileAccessError},
    {FileOperation::sync, kPathFileAccessError},
    {FileOperation::lock, kPathFileAccessError},
    {FileOperation::listDirectory, kPathNotFound},
    {FileOperation::archive, kPathFileAccessError},
    {FileOperation::createSpill, kPathFileAccessError},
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
  return kPathFileAccessError;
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
