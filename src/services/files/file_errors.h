// The one place where platform errors (errno values) are read: which
// failure number an error gives in each file operation, and the few
// questions about an error that change what an operation does next.
#ifndef VELMORA_SERVICES_FILES_FILE_ERRORS_H_
#define VELMORA_SERVICES_FILES_FILE_ERRORS_H_

#include <cstdint>
#include <string>

#include "services/runtime/failure.h"

/// The file operations whose errors become failures.
enum class FileOperation : std::uint8_t {
  openForReading,    ///< the open of a reading channel
  create,            ///< making a missing file for an appending channel
  openForAppending,  ///< the open of an appending channel
  createEmpty,       ///< emptying (or making) the file that replaces another
  access,            ///< a read, a look-up, a change of owner or mode
  write,             ///< a block of an appending channel
  closeChannel,      ///< the close of a channel, its last block written
  closeCreated,      ///< the close of a file just emptied
  rename,            ///< a rename within the directory
  openForSync,       ///< the open that puts a file on the disk
  sync,              ///< putting a file or the directory on the disk
  lock,              ///< taking the directory for this run
  listDirectory,     ///< learning the names of the directory
  archive,           ///< a step of moving the backups into a folder
  createSpill,       ///< making a temporary file for what memory cannot hold
};

/// The failure number `error` (an errno value) gives in `operation`.
FailureCode failureFor(FileOperation operation, int error);

/// True when the error says the name reaches no file.
bool isMissingFile(int error);
/// True when the error says the name or a folder of its path is missing.
bool isMissingOnPath(int error);
/// True when the error says the name is taken already.
bool isAlreadyThere(int error);
/// True when the error says the access is not allowed.
bool isRefused(int error);
/// True when the error says the filesystem is mounted read-only.
bool isReadOnlyFilesystem(int error);
/// True when the error says a file would pass the file size limit.
bool isOverSizeLimit(int error);
/// The error of a write past the file size limit.
int overSizeLimitError();
/// What to do about it: the limit is the process's, not the disk's.
std::string sizeLimitAdvice();
/// True when the error says the process or the system has no descriptor
/// left to open a file with.
bool isOutOfDescriptors(int error);
/// True when the error of a lock says that the filesystem has no locks to
/// give, rather than that another holder has it or the directory is
/// unreachable.
bool isLockUnavailable(int error);
/// The error of a write that took no byte: the disk is full.
int fullDiskError();
/// The error of a name that is taken already.
int alreadyThereError();
/// The error of a name that reaches no file.
int missingFileError();
/// The error of a write to a file system that takes none.
int readOnlyError();
/// The error of an access the sticky bit of a directory refuses.
int notPermittedError();
/// True when the error says the file system cannot do what was asked.
bool isUnsupported(int error);
/// True when the error of an open that follows no link says the name is a
/// symbolic link or no folder.
bool isNoFolder(int error);
/// True when the error of reading a link says the name is none.
bool isNoLink(int error);

/// The system's text for an errno value, for a line on standard error.
std::string errorText(int error);

#endif  // VELMORA_SERVICES_FILES_FILE_ERRORS_H_
