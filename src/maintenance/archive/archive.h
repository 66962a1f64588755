// The archive's folders: DIR opened part by part, a dated folder made in it
// and the backups moved there, so that a monthly run never meets them at
// its first rename. Other accounts may write the archive, so each folder of
// it is held open by the run and worked on through that handle.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_ARCHIVE_H_
#define VELMORA_MAINTENANCE_ARCHIVE_ARCHIVE_H_

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/files/durable_file.h"
#include "services/files/held_folder.h"

struct Runtime;

/// The archive folder DIR as the run holds it.
struct ArchiveFolder {
  std::string option;  ///< "--archive DIR", for messages
  std::string directory;
  /// DIR itself; not held when it is missing and was not to be made.
  HeldFolder top;
  /// The folders above DIR whose entries the run changed by making the
  /// missing parts of its path.
  std::vector<HeldFolder> changed;
  /// The permission bits of the folders the run makes: the data
  /// directory's without the write bits of group and other.
  std::uint32_t folderMode = 0700;
};

/// A backup moved into a dated folder: its stored name, and the file it is.
struct MovedBackup {
  std::string name;
  FileInfo identity;
};

/// The folder name for a day: YYYY-MM-DD, then YYYY-MM-DD-2, -3, ... for
/// `attempt` 1, 2, 3, ...
std::string datedFolderName(std::chrono::year_month_day day, int attempt);

/// True for a name that the archive gives its dated folders; `key` is then
/// set to a text that sorts as the folders were made.
bool isDatedFolderName(const std::string& name, std::string* key);

/// The stored names of the backups in the current directory, sorted.
std::vector<std::string> backupNames(Runtime& rt, const std::string& option);

/// Opens `directory` once, part by part, never through a symbolic link of
/// another account in a folder that others may write (75), checking that
/// it is a directory on the current directory's filesystem (76 or 74)
/// before anything changes; with `make`, makes its missing parts (owned by
/// the run, with the archive's folder mode) and holds it.
ArchiveFolder openArchive(Runtime& rt, const std::string& directory, bool make);

/// Makes `directory`/YYYY-MM-DD for `day`, or -2, -3, ... when taken, and
/// holds it: 75 when what the name holds once made is not the run's own.
HeldFolder makeDatedFolder(Runtime& rt, ArchiveFolder& archive,
                           std::chrono::year_month_day day);

/// Makes `directory`/`base`, or `base`-2, -3, ... when taken, and holds
/// it: 75 when what the name holds once made is not the run's own.
HeldFolder makeFolderOfItsOwn(Runtime& rt, ArchiveFolder& archive,
                              const std::string& base);

/// Moves each of `backups` into `dated`, never replacing a file (58), and
/// returns what was moved.
std::vector<MovedBackup> moveBackupsInto(
    Runtime& rt, const ArchiveFolder& archive,
    const std::vector<std::string>& backups, const HeldFolder& dated);

/// Puts `dated`, the archive and the folders above it that changed, then
/// the current directory, on the disk.
void syncArchiveFolders(Runtime& rt, const ArchiveFolder& archive,
                        const HeldFolder& dated);

/// Raises 75, naming the folder, when its name in the archive no longer
/// reaches the folder the run holds (another account moved or swapped
/// it); `step` says what is then not done.
void checkStillNamed(Runtime& rt, const ArchiveFolder& archive,
                     const HeldFolder& folder, const std::string& step);

/// Opens the backup `backup` in `folder` for reading, never through a link
/// and without waiting on a FIFO: 75 unless the name holds the very file
/// moved there, a regular file of the size it had.
HeldFile openBackup(Runtime& rt, const HeldFolder& folder,
                    const MovedBackup& backup);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_ARCHIVE_H_
