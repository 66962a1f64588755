// The steps both recoveries take, of a rotation and of a replacement of the
// live files: saying what is done, renaming or only saying so in a dry run,
// checking a new file against its journal and the owner of a file that is
// to go live, and finding a name to keep a file aside under.
#ifndef VELMORA_MAINTENANCE_ROTATION_RECOVERY_STEPS_H_
#define VELMORA_MAINTENANCE_ROTATION_RECOVERY_STEPS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

struct JournalFile;
struct Runtime;

/// One line on standard output.
void sayLine(Runtime& rt, const std::string& line);

/// "FROM to TO".
std::string renameText(const std::string& from, const std::string& to);

/// Renames `from` to `to` in the data directory and says so; with `dryRun`
/// only says what it would do.
void renameSaying(Runtime& rt, bool dryRun, const std::string& from,
                  const std::string& to);

/// Whether accounts other than its owner may add, remove or rename names in
/// the directory: then a file there proves nothing by its name alone.
bool othersMayWrite(const FileInfo& directory);

/// Whether a file of `owner` may be renamed into a live name: it is the run's
/// user's, the directory's owner's, or (`alsoTrusted`) that of the file it
/// takes the place of.
bool trustedOwner(Runtime& rt, const FileInfo& directory, std::uint32_t owner,
                  std::optional<std::uint32_t> alsoTrusted = std::nullopt);

/// Whether the file under `stored` is the file of `expected` (a name swapped
/// meanwhile does not count) with the size and SHA-256 it records.
bool bytesMatch(Runtime& rt, const std::string& stored,
                const JournalFile& expected);

/// A free name of the data directory for a new file kept aside: NAME.TAG,
/// else NAME.TAG-2, ...
std::string asideName(Runtime& rt, const char* name, const char* tag);

#endif  // VELMORA_MAINTENANCE_ROTATION_RECOVERY_STEPS_H_
