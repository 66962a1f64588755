// Finishing a replacement of the live files (a restore, an undo) that was
// stopped half way, from its journal: forward when both new files are what
// was written, else back to the live files from before.
#ifndef VELMORA_MAINTENANCE_ROTATION_REPLACEMENT_RECOVERY_H_
#define VELMORA_MAINTENANCE_ROTATION_REPLACEMENT_RECOVERY_H_

#include <string>

struct RotationJournal;
struct Runtime;

/// What a run says of the interrupted replacement `journal` records.
std::string interruptedReplacementText(const RotationJournal& journal);

/// Finishes the replacement the journal `stored` records, one line on
/// standard output per rename; with `dryRun` only says what it would do.
/// When a new file is not what was written, the files from before go back
/// under the live names, the new ones are kept aside, and 75 is raised.
/// Raises 75, touching nothing, when a name holds a file the journal does
/// not know, or the archive's folder is not the one it records.
void recoverReplacement(Runtime& rt, bool dryRun, const std::string& stored,
                        const RotationJournal& journal);

#endif  // VELMORA_MAINTENANCE_ROTATION_REPLACEMENT_RECOVERY_H_
