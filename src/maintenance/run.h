// The maintenance run: one pass over the user file that carries recent users
// and their score lines into new files, reports every user, and rotates the
// files.
#ifndef VELMORA_MAINTENANCE_RUN_H_
#define VELMORA_MAINTENANCE_RUN_H_

struct Runtime;
struct ScoreCarryOver;

/// Moves the backups of earlier runs away first when the run's options ask
/// for it. Returns after the renames; every failure is raised.
void runMaintenance(Runtime& rt);
/// The same with the score carry-over's state kept by the caller.
void runMaintenanceWith(Runtime& rt, ScoreCarryOver& scores);

#endif  // VELMORA_MAINTENANCE_RUN_H_
