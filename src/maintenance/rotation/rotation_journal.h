// The rotation journal: a small file of the run's own in the data directory,
// written and put on the disk before the first of the four renames and
// removed after the last, so that whatever stops the rotation half way, the
// next run finds out what was done and what the files must be.
#ifndef VELMORA_MAINTENANCE_ROTATION_ROTATION_JOURNAL_H_
#define VELMORA_MAINTENANCE_ROTATION_ROTATION_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Runtime;

/// The journal's name in the data directory.
constexpr char kJournalName[] = "VELMORA.JNL";

/// One file of the rotation as the journal records it: an original by its
/// identity and size, a new file by its size and hash (and identity too).
struct JournalFile {
  bool isNew = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::string sha256;  ///< new files only: 64 hexadecimal digits
};

/// One rename, with the names as they were found and the file it moves.
struct JournalStep {
  std::string from;
  std::string to;
  JournalFile file;
  /// A replacement's original, moved from the data directory into its
  /// folder of the archive rather than renamed beside the live name.
  bool intoFolder = false;
};

/// The folder of the archive that a replacement moves the live files from
/// before it into, by the archive's path and the folder's name and
/// identity.
struct JournalFolder {
  std::string archive;
  std::string name;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

/// The four renames in their order. A rotation renames the live files to
/// their backups in the data directory; a replacement (a restore, an undo)
/// moves them into `folder` instead, and puts the files `placed` of that
/// folder, written under their unfinished names, in place after the last
/// rename.
struct RotationJournal {
  std::vector<JournalStep> steps;
  bool replacement = false;
  JournalFolder folder;
  std::vector<std::string> placed;
};

/// True for a name a replacement may put in place in its folder.
bool isPlacedRecordName(std::string_view name);

/// The journal as text: a header line, one line per rename, an end line.
std::string journalText(const RotationJournal& journal);

/// What a rotation or a replacement of the journal makes live, as a
/// folder's manifest.txt records it: a header line, then each new file's
/// live name, size and SHA-256, lines ending in CR LF.
std::string manifestText(const RotationJournal& journal);

/// A new file as a manifest records it.
struct ManifestFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
};

/// Reads a manifest's text back into `files` (USER.SUC, then SCORE.SUC):
/// false when it is no manifest.
bool parseManifest(std::string_view text, std::vector<ManifestFile>* files);

/// Reads the text back; false when it is damaged or was cut short (no end
/// line), as a journal whose writing was stopped by a power loss may be.
bool parseJournal(std::string_view text, RotationJournal* journal);

/// Creates the journal exclusively (no link followed, owner only), writes
/// it and puts it and the directory on the disk: 75 when the name is taken,
/// else the failures of a write or a sync.
void writeJournal(Runtime& rt, const RotationJournal& journal);

/// The stored name of a journal in the directory (any case), or empty.
std::string findJournal(Runtime& rt);

/// Reads the journal at `stored`: 75, naming what is wrong, when it is not
/// a regular file of one name owned by the run's user and readable only by
/// it, or cannot be read; false (with `*journal` untouched) when it is
/// damaged or incomplete.
bool readJournal(Runtime& rt, const std::string& stored,
                 RotationJournal* journal);

/// Removes the journal and puts the directory on the disk.
void removeJournal(Runtime& rt);

#endif  // VELMORA_MAINTENANCE_ROTATION_ROTATION_JOURNAL_H_
