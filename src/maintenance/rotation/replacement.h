// Replacing both live files at once with new ones the run wrote, as a restore
// and an undo do: the new files, complete and on the disk, are named and
// journaled; the live files from before go into a folder of the archive of
// their own (as USER.TCR and SCORE.TCR) and the new files take their names,
// in the rotation's order, so that a kill at any call leaves both live files
// as they were or both new, and `--recover` finishes what the journal says.
#ifndef VELMORA_MAINTENANCE_ROTATION_REPLACEMENT_H_
#define VELMORA_MAINTENANCE_ROTATION_REPLACEMENT_H_

#include <string>
#include <vector>

#include "maintenance/archive/archive.h"

struct Runtime;

/// A small file of the replacement's folder that tells what was done
/// (restored.csv): written under its unfinished name before the journal and put
/// in place after the last rename.
struct ReplacementRecord {
  std::string name;
  std::string bytes;
};

/// REQUIRES: the run's new files USER.VLM and SCORE.VLM are written whole
/// with their channels closed, and the live files were read through
/// channels. Makes `base` (or `base`-2, ...) in `archive`, writes `records`
/// there with the owner and mode of `like`, and replaces the live files as
/// above. Raises 75 when a live file changed since it was read or a name is
/// swapped meanwhile, 53 or 58 for a live name missing or held twice, and
/// the failures of the writes, syncs and renames; before the journal the
/// live files are untouched. Returns the folder's path.
std::string replaceLiveFiles(Runtime& rt, ArchiveFolder& archive,
                             const std::string& base,
                             const std::vector<ReplacementRecord>& records,
                             const FileInfo& like);

#endif  // VELMORA_MAINTENANCE_ROTATION_REPLACEMENT_H_
