// The archive of the run: the backups earlier runs left, moved out of the
// way before the run, and its own record kept with its backups after the
// rotation (this run's backups in a dated folder of the archive with the
// list of the users it dropped and spared and its report); the backups may
// be stored compressed, and the oldest folders removed.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_RUN_ARCHIVE_H_
#define VELMORA_MAINTENANCE_ARCHIVE_RUN_ARCHIVE_H_

#include <chrono>
#include <string>
#include <vector>

#include "maintenance/archive/archive.h"

struct Runtime;

/// When USER.TCR or SCORE.TCR (any case) are in the current directory,
/// moves them into a new folder `directory`/YYYY-MM-DD (the day they were
/// made; -2, -3, ... when taken), making `directory` when missing, puts the
/// folders on the disk and, with --compress, compresses them there. Raises
/// 74 before anything moves when `directory` is on another filesystem; a
/// rename never replaces a file. Without backups it only checks the folder
/// (74, or 76 when it is no directory) and makes nothing.
/// Returns the archive, held from then on (not held when it was missing
/// and there was nothing to move).
ArchiveFolder archiveBackups(Runtime& rt, const std::string& directory);

/// After a rotation: makes DIR/YYYY-MM-DD (today; -2, -3, ... when taken)
/// in `archive` (held since the start of the run, or opened and made now),
/// moves USER.TCR and SCORE.TCR into it, writes dropped.csv, spared.csv
/// (when anyone was spared) and report.txt there with the backups' owner
/// and mode, each beside and renamed into place, compresses the backups
/// with --compress, puts the folders on the disk, then applies --keep.
/// First removes what a killed run left half written in the archive's own
/// folders. Raises on every failure.
void archiveThisRun(Runtime& rt, ArchiveFolder& archive);

/// Keeps the dated folders of the `keep` most recent days up to `today`
/// on which the run's user archived anything, with every
/// folder of such a day, and removes the older ones of that user, never
/// `newest` (this run's). A folder dated after today, one of another
/// account, or one that holds anything but regular files is left, with a
/// line on standard error.
void pruneArchive(Runtime& rt, const ArchiveFolder& archive, int keep,
                  const HeldFolder& newest, std::chrono::year_month_day today);

/// Removes the unfinished files a killed run left (NAME.new of the
/// archive's own files) in the dated folders of the run's user; names
/// those in the folders of another account and leaves them.
void removeLeftPartials(Runtime& rt, const ArchiveFolder& archive);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_RUN_ARCHIVE_H_
