// Whole-file operations in the current directory: the lock against a second
// run, the rename, the emptied successor, the change check and the syncs.
#ifndef VELMORA_SERVICES_FILES_FILE_OPS_H_
#define VELMORA_SERVICES_FILES_FILE_OPS_H_

#include <string_view>

struct Runtime;

/// Takes the directory for this run alone, before anything in it is opened:
/// 70 when another run holds it, 75 when it cannot be locked.
void lockDirectory(Runtime& rt);

/// Renames without ever replacing a file.
void renameFile(Runtime& rt, std::string_view oldName,
                std::string_view newName);

/// Removes the file a name reaches, if any: 70 when it is in use, else 75
/// when that is refused.
void removeFile(Runtime& rt, std::string_view name);

/// Empties the file a name reaches (creating it, upper-case, when missing)
/// and gives it the owner, group and permission bits of the file named
/// `replaced` as it was opened for reading, or else as it is now; failures as
/// for the appending open, and 75 when `replaced` is not a regular file.
void createEmptyFile(Runtime& rt, std::string_view name,
                     std::string_view replaced);

/// Raises 75 when a file read during the run is no longer what was read: it
/// is another file now, or its size or modification time changed.
void checkUnchangedSinceRead(Runtime& rt, std::string_view name);

/// Raises 75 when the run emptied a file under the name and the name now
/// reaches another file, put there by a writer of the directory.
void checkStillTheFileWritten(Runtime& rt, std::string_view name);

/// Puts the bytes of the file a name reaches on the disk: 53 when missing,
/// 61 when there is no room, else 75. A sync beside the run that failed on
/// the file (channel_bulk.h), which the system does not report twice, makes
/// it fail the same way.
void syncFile(Runtime& rt, std::string_view name);

/// Puts the directory's entries on the disk: 61 when there is no room, else 75.
void syncDirectory(Runtime& rt);

#endif  // VELMORA_SERVICES_FILES_FILE_OPS_H_
