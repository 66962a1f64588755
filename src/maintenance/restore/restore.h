// Bringing users back from a folder of the archive: each named user's record
// from the folder's user backup and its score lines from its score backup,
// appended to the live files (written whole under no name and put in place by
// the replacement of the live files, so that a kill leaves both as they were
// or both complete).
#ifndef VELMORA_MAINTENANCE_RESTORE_RESTORE_H_
#define VELMORA_MAINTENANCE_RESTORE_RESTORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "maintenance/archive/archive.h"
#include "services/files/held_folder.h"

struct Runtime;

/// What --restore asks.
struct RestoreRequest {
  std::vector<std::string> names;  ///< as given, compared without case
  std::string from;                ///< --from FOLDER
  bool todayDate = false;          ///< --restore-date today
  bool dryRun = false;
};

/// A folder of the archive, held, with the archive it is in.
struct SourceFolder {
  ArchiveFolder archive;
  HeldFolder folder;
};

/// The folder `from`: a name in --archive DIR, or else a path whose last
/// part is a folder of the archive its other parts name. Raises 53 when it
/// is missing, 75 when it is a link or no folder, and what opening the
/// archive raises (74 for another filesystem).
SourceFolder holdSourceFolder(Runtime& rt, const std::string& from);

/// The live files, opened for reading on their channels, with what a
/// replacement of them needs: the owner and mode the new files take, and
/// the accounts trusted to have made a backup (the run's, the directory's
/// owner, the live files' owners).
struct LiveFiles {
  FileInfo like;
  std::vector<std::uint32_t> trusted;
};
LiveFiles openLiveFiles(Runtime& rt);

/// Restores the users of `request`: refused (exit status 2, nothing
/// changed, each name said) for a name the backup does not hold, holds
/// twice, or the live user file holds already; 75 while a rotation waits
/// for --recover; 62 for a backup that ends inside a record. Says one line
/// per user on standard output and a summary on standard error.
void restoreUsers(Runtime& rt, const RestoreRequest& request);

#endif  // VELMORA_MAINTENANCE_RESTORE_RESTORE_H_
