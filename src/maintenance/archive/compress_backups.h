// The backups of a dated folder stored compressed: each one's copy is
// written under its unfinished name in blocks compressed side by side, each
// block restored and compared as it is made, and put in place before the backup
// itself goes.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_COMPRESS_BACKUPS_H_
#define VELMORA_MAINTENANCE_ARCHIVE_COMPRESS_BACKUPS_H_

#include <functional>
#include <memory>
#include <vector>

#include "maintenance/archive/archive.h"
#include "platform/gzip.h"

struct Runtime;

/// Makes a compressor of blocks for one thread.
using BlockCompressorMaker =
    std::function<std::unique_ptr<GzipBlockCompressor>()>;

/// Replaces each of the `backups` in `folder` by NAME.gz, each block of it
/// restored and compared before it is written, and the copy on the disk
/// before the backup is removed; the folder is put on the disk. 75 when a
/// block does not restore to its bytes, when a backup is no longer the file
/// moved there, or the folder's name no longer reaches it.
void compressBackups(
    Runtime& rt, const ArchiveFolder& archive, const HeldFolder& folder,
    const std::vector<MovedBackup>& backups,
    const BlockCompressorMaker& makeCompressor = newGzipBlockCompressor);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_COMPRESS_BACKUPS_H_
