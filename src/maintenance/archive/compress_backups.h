// The backups of a dated folder stored compressed: each one's copy is
// written beside its name, read back and compared, and put in place before
// the backup itself goes.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_COMPRESS_BACKUPS_H_
#define VELMORA_MAINTENANCE_ARCHIVE_COMPRESS_BACKUPS_H_

#include <vector>

#include "maintenance/archive/archive.h"

struct Runtime;

/// Replaces each of the `backups` in `folder` by NAME.gz, read back and
/// compared before the backup is removed; the folder is put on the disk.
/// 75 when a backup is no longer the file moved there, or the folder's
/// name no longer reaches it.
void compressBackups(Runtime& rt, const ArchiveFolder& archive,
                     const HeldFolder& folder,
                     const std::vector<MovedBackup>& backups);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_COMPRESS_BACKUPS_H_
