// Finding and finishing a rotation that was stopped half way: by a kill, a
// power loss or a failure among its renames. Every run looks first and
// refuses to touch a half-rotated directory; `--recover` finishes the
// rotation, or rolls it back when a new file is not what the run wrote.
#ifndef VELMORA_MAINTENANCE_ROTATION_RECOVERY_H_
#define VELMORA_MAINTENANCE_ROTATION_RECOVERY_H_

#include <array>
#include <string>

#include "services/files/rotation_names.h"

struct Runtime;

/// The six names of the rotation as stored (any case), empty when absent,
/// by their place in kRotationFileNames.
using RotationNames = std::array<std::string, kRotationFileCount>;

/// Looks the six names up.
RotationNames findRotationNames(Runtime& rt);

/// How many of the four renames the names show done, for a directory the
/// rotation left half way (1 to 3); 0 for any other state.
int renamesDoneHalfWay(const RotationNames& names);

/// Before anything moves or is emptied: raises 75, touching nothing, when
/// the rotation journal is there or the names show a rotation stopped half
/// way, saying at which rename and that `velmora-maint --recover` finishes
/// it.
void refuseInterruptedRotation(Runtime& rt);

/// Finishes an interrupted rotation, one line on standard output per rename
/// done; with `dryRun` only says what it would do. With a journal each new
/// file is checked against it first; when one does not match, the
/// originals go back under their live names, the new files are kept aside
/// under names that say so, and 75 is raised after saying so. Says so and
/// returns when there is nothing to recover; raises 75, touching nothing,
/// for a state no rotation leaves.
void recoverRotation(Runtime& rt, bool dryRun);

#endif  // VELMORA_MAINTENANCE_ROTATION_RECOVERY_H_
