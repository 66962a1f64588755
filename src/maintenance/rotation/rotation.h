// The checks around the rotation's four renames: every name they need,
// looked at before the first; the journal of what they move; and, after the
// last, that the live names reach the files the run wrote.
#ifndef VELMORA_MAINTENANCE_ROTATION_ROTATION_H_
#define VELMORA_MAINTENANCE_ROTATION_ROTATION_H_

#include "maintenance/rotation/rotation_journal.h"

struct Runtime;

/// Before the first rename: the live files are there under one name each
/// and the backups' names are free, or the failure the rename would meet is
/// raised now (53, 58), with nothing renamed.
void checkRotationNames(Runtime& rt);

/// The journal of the four renames: the originals by the identity of their
/// entries, the new files (named already) by their size and SHA-256, read
/// through the run's own handles.
RotationJournal journalOfRotation(Runtime& rt);

/// After the last rename: raises 75, naming it, when a name of the rotation
/// reaches another file than the one the journal says it moved there; the
/// journal then stays, so that no run goes on before a sysop has looked.
void checkRotatedFiles(Runtime& rt, const RotationJournal& journal);

#endif  // VELMORA_MAINTENANCE_ROTATION_ROTATION_H_
