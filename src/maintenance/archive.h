// The archive of the backups that earlier runs left: moved out of the way
// into a dated folder before the run, so that a monthly run never meets
// them at its first rename.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_H_
#define VELMORA_MAINTENANCE_ARCHIVE_H_

#include <string>
#include <vector>

struct ClockReading;
struct Runtime;

/// The folder name for a day: YYYY-MM-DD, then YYYY-MM-DD-2, -3, ... for
/// `attempt` 1, 2, 3, ...
std::string datedFolderName(int year, int month, int day, int attempt);

/// `name` in the folder at the path `directory`.
std::string joinPath(const std::string& directory, const std::string& name);

/// When USER.TCR or SCORE.TCR (any case) are in the current directory,
/// moves them into a new folder `directory`/YYYY-MM-DD (the day they were
/// made; -2, -3, ... when taken), making `directory` when missing, puts the
/// folders on the disk and, with --compress, compresses them there. Raises
/// 74 before anything moves when `directory` is on another filesystem; a
/// rename never replaces a file. Without backups it only checks the folder
/// (74, or 76 when it is no directory) and makes nothing.
void archiveBackups(Runtime& rt, const std::string& directory);

/// The stored names of the backups in the current directory, sorted.
std::vector<std::string> backupNames(Runtime& rt, const std::string& option);

/// Checks that `directory` is a directory on the current directory's
/// filesystem, or can be made there (raising 76 or 74 before anything
/// changes); with `make`, makes its missing parts and returns the folders
/// whose entries that changed.
std::vector<std::string> prepareArchive(Runtime& rt,
                                        const std::string& directory,
                                        bool make);

/// Makes `directory`/YYYY-MM-DD for `day`, or -2, -3, ... when taken, and
/// returns its path.
std::string makeDatedFolder(Runtime& rt, const std::string& directory,
                            const ClockReading& day);

/// Moves each of `backups` into `dated`, never replacing a file (58).
void moveBackupsInto(Runtime& rt, const std::string& directory,
                     const std::vector<std::string>& backups,
                     const std::string& dated);

/// Puts each of `folders`, then the current directory, on the disk.
void syncArchiveFolders(Runtime& rt, const std::string& directory,
                        const std::vector<std::string>& folders);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_H_
