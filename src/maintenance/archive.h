// The archive of the backups that earlier runs left: moved out of the way
// into a dated folder before the run, so that a monthly run never meets
// them at its first rename.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_H_
#define VELMORA_MAINTENANCE_ARCHIVE_H_

#include <string>

struct Runtime;

/// The folder name for a day: YYYY-MM-DD, then YYYY-MM-DD-2, -3, ... for
/// `attempt` 1, 2, 3, ...
std::string datedFolderName(int year, int month, int day, int attempt);

/// When USER.TCR or SCORE.TCR (any case) are in the current directory,
/// moves them into a new folder `directory`/YYYY-MM-DD (today; -2, -3, ...
/// when taken), making `directory` when missing, and puts the folders on
/// the disk. Raises 74 before anything moves when `directory` is on another
/// filesystem (76 when it is no directory), with backups or without; a
/// rename never replaces a file. Makes nothing without backups.
void archiveBackups(Runtime& rt, const std::string& directory);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_H_
