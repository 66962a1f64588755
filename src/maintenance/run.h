// The maintenance run: one pass over the user file that carries recent users
// and their score lines into new files, reports every user, and rotates the
// files.
#ifndef VELMORA_MAINTENANCE_RUN_H_
#define VELMORA_MAINTENANCE_RUN_H_

#include <cstdint>
#include <string>

struct DropCap;
struct Runtime;
struct RecordLoopChoice;

/// Moves the backups of earlier runs away first when the run's options ask
/// for it. Returns after the renames; every failure is raised.
void runMaintenance(Runtime& rt);
/// The same with the choice of record loop kept by the caller.
void runMaintenanceWith(Runtime& rt, RecordLoopChoice& loop);

/// What follows every engine's record loop: closes every channel; then,
/// when more users were dropped than --max-drop allows, removes the two new
/// files, renames nothing and marks the rotation held back; otherwise puts
/// the new files on the disk (reporting a failed sync the record loop ran
/// beside its writes) and does the four renames in their order.
void rotateFiles(Runtime& rt);

/// True when `dropped` of `read` users is more than the cap allows; never
/// without a cap or without users.
bool dropsTooMany(const DropCap& cap, std::uint64_t dropped,
                  std::uint64_t read);

/// `part` of `whole` as a percentage with at most one decimal: "33.3",
/// "50", "0" when `whole` is 0.
std::string percentText(std::uint64_t part, std::uint64_t whole);

#endif  // VELMORA_MAINTENANCE_RUN_H_
