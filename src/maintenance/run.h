// The maintenance run: one pass over the user file that carries recent users
// and their score lines into new files, reports every user, and rotates the
// files.
#ifndef VELMORA_MAINTENANCE_RUN_H_
#define VELMORA_MAINTENANCE_RUN_H_

struct Runtime;

/// Returns after the renames; every failure is raised.
void runMaintenance(Runtime& rt);

/// What follows the record loop, whichever loop ran: every channel closed,
/// the new files on the disk, the four renames.
void finishRun(Runtime& rt);

#endif  // VELMORA_MAINTENANCE_RUN_H_
