// Undoing a whole run: when the live files are still exactly those the run
// of a folder of the archive made (its manifest.txt), the folder's backups
// become the live files again, and the live files go into a folder of the
// archive of their own, by the replacement of the live files.
#ifndef VELMORA_MAINTENANCE_RESTORE_UNDO_H_
#define VELMORA_MAINTENANCE_RESTORE_UNDO_H_

#include <string>

struct Runtime;

/// Undoes the run of the folder `folder` (as --from takes it); with
/// `dryRun` only says what it would do. Raises 75, saying what changed and
/// pointing to --restore for the users the run dropped, when a live file is
/// no longer what the run made; 53 when the folder has no manifest (a run
/// of an earlier version) or no backups; 75 while a rotation waits for
/// --recover.
void undoRun(Runtime& rt, const std::string& folder, bool dryRun);

#endif  // VELMORA_MAINTENANCE_RESTORE_UNDO_H_
