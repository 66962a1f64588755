// The system calls on files that several operations of the POSIX file
// system share: each returns what it makes, 0, or -errno, and follows no
// symbolic link it was not asked to.
#ifndef VELMORA_PLATFORM_POSIX_FILE_CALLS_H_
#define VELMORA_PLATFORM_POSIX_FILE_CALLS_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform.h"

/// Moves the name `from` of the folder `fromDir` to `to` of `toDir`, never
/// replacing a file: renameat2 with RENAME_NOREPLACE, or where the file
/// system lacks it a hard link and an unlink.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

/// The kind of file a mode of stat(2) tells.
FileKind kindOf(mode_t mode);

/// What stat(2) said of a file, as the platform tells it.
void fillInfo(const struct stat& st, FileInfo* info);

/// Opens `name` in the folder `at` with the flags of `mode` and `extra`,
/// and makes the handle blocking again; a file made is the owner's only.
int openBlocking(int at, const char* name, OpenMode mode, int extra = 0);

/// The entries of the folder of `fd`, which is closed.
int listEntries(int fd, std::vector<FolderEntry>* entries);

/// A file with no name in the folder `directory`, for reading and writing;
/// -EOPNOTSUPP where the kernel or the file system has no such files.
int createUnnamedIn(int directory);

/// Gives the file with no name of `handle` the name `name` in `directory`.
int linkUnnamedInto(int handle, int directory, const char* name);

/// What the symbolic link `name` of the folder `folder` is and where it
/// points; -EINVAL when it is no link.
int readLinkIn(int folder, const char* name, FileInfo* link,
               std::string* target);

#endif  // VELMORA_PLATFORM_POSIX_FILE_CALLS_H_
