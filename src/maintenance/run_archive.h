// The record of a run kept with its backups: after the rotation, this run's
// backups go into a dated folder of the archive with the list of the users
// it dropped and spared and its report; the backups may be stored
// compressed, and the oldest folders removed.
#ifndef VELMORA_MAINTENANCE_RUN_ARCHIVE_H_
#define VELMORA_MAINTENANCE_RUN_ARCHIVE_H_

#include <string>
#include <vector>

struct Runtime;

/// After a rotation: makes `directory`/YYYY-MM-DD (today; -2, -3, ... when
/// taken), moves USER.TCR and SCORE.TCR into it, writes dropped.csv,
/// spared.csv (when anyone was spared) and report.txt there, each beside
/// and renamed into place, compresses the backups with --compress, puts
/// the folders on the disk, then applies --keep. Raises on every failure.
void archiveThisRun(Runtime& rt, const std::string& directory);

/// Replaces each of the backups `names` in `folder` by NAME.gz, read back
/// and compared before the backup is removed; the folder is put on the disk.
void compressBackups(Runtime& rt, const std::string& folder,
                     const std::vector<std::string>& names);

/// True for a name that the archive gives its dated folders; `key` is then
/// set to a text that sorts as the folders were made.
bool isDatedFolderName(const std::string& name, std::string* key);

/// Removes the oldest dated folders under `directory` until `keep` remain,
/// `newest` (this run's) always among them, passing over (with a line on
/// standard error) a folder that holds anything but regular files.
void pruneArchive(Runtime& rt, const std::string& directory, int keep,
                  const std::string& newest);

#endif  // VELMORA_MAINTENANCE_RUN_ARCHIVE_H_
