// Whole-file operations in the current directory: the lock against a second
// run, the rename, the emptied successor, the change check and the syncs.
#ifndef VELMORA_SERVICES_FILES_FILE_OPS_H_
#define VELMORA_SERVICES_FILES_FILE_OPS_H_

#include <string>
#include <string_view>

class FileSystem;
struct FileInfo;
struct NewFile;
struct Runtime;

/// Gives the open file `handle` the owner and group of `like`; where the
/// account may not give it away, the group alone where it may, else
/// nothing. 0, or -errno of any other refusal.
int takeOwner(FileSystem& files, int handle, const FileInfo& like);

/// Takes the directory for this run alone, before anything in it is opened:
/// 70 when another run holds it, 75 when it cannot be locked.
void lockDirectory(Runtime& rt);

/// Renames without ever replacing a file.
void renameFile(Runtime& rt, std::string_view oldName,
                std::string_view newName);

/// Removes the file a name reaches, if any: 70 when it is in use, else 75
/// when that is refused.
void removeFile(Runtime& rt, std::string_view name);

/// Makes the new file of a name afresh, held by the channel table and with
/// no name until `linkNewFile` (or, where the file system cannot make such a
/// file, under its upper-case name, made exclusively), after removing a
/// plain file an earlier run left under the name; gives it the owner, group
/// and permission bits of the file named `replaced` as it was opened for
/// reading, or else as it is now. 75 when the name holds anything but a
/// plain file of one name, or is taken again while the file is made, or
/// `replaced` is not a regular file; else the failures of a create.
void createEmptyFile(Runtime& rt, std::string_view name,
                     std::string_view replaced);

/// Gives the run's new file of a name that name: 75 when someone else took
/// the name during the run. Does nothing for a file already named.
void linkNewFile(Runtime& rt, std::string_view name);

/// Forgets the run's new file of a completed name, removing its name if it
/// has one; nothing is left of it.
void dropNewFile(Runtime& rt, const std::string& completed);

/// At the end of a run that did not rotate: gives every new file its name
/// where the name is free, so that what was written can be read, and lets
/// the files go.
void keepNewFilesWritten(Runtime& rt);

/// Lets the run's new files go, named or not.
void releaseNewFiles(Runtime& rt);

/// Raises 75 when a file read during the run is no longer what was read: it
/// is another file now, or its size or modification time changed.
void checkUnchangedSinceRead(Runtime& rt, std::string_view name);

/// Raises 75 when the run's new file has its name and the name now reaches
/// another file, or none, through a writer of the directory.
void checkStillTheFileWritten(Runtime& rt, std::string_view name);

/// Puts the bytes of the run's new file of a name (through its handle), or
/// else of the file the name reaches, on the disk: 53 when missing, 61 when
/// there is no room, else 75. A sync beside the run that failed on the file
/// (channel_bulk.h), which the system does not report twice, makes it fail
/// the same way.
void syncFile(Runtime& rt, std::string_view name);

/// The SHA-256 of the run's new file, once nothing more is written to it:
/// 75 when it could not be read.
std::string newFileDigest(Runtime& rt, NewFile& file);

/// The SHA-256 of the bytes of an open file (`stored` names it in
/// messages), read from its start: 75 when it cannot be read.
std::string digestOfFile(Runtime& rt, int handle, const std::string& stored);

/// Puts the directory's entries on the disk: 61 when there is no room, else 75.
void syncDirectory(Runtime& rt);

#endif  // VELMORA_SERVICES_FILES_FILE_OPS_H_
