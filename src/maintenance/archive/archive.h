// The archive of the backups that earlier runs left: moved out of the way
// into a dated folder before the run, so that a monthly run never meets
// them at its first rename. Other accounts may write the archive, so each
// folder of it is held open by the run and worked on through that handle.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_ARCHIVE_H_
#define VELMORA_MAINTENANCE_ARCHIVE_ARCHIVE_H_

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"

struct Runtime;

/// A folder held open by the run: each name in it is reached through the
/// handle, wherever the folder is moved meanwhile. Closed when destroyed.
class HeldFolder {
 public:
  HeldFolder() = default;
  /// Takes `handle` (kDataFolder is not closed); `path` names the folder in
  /// messages, `name` is its entry in the folder above.
  HeldFolder(FileSystem& files, int handle, std::string path, std::string name,
             const FileInfo& identity);
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  bool held() const { return files_ != nullptr; }
  int handle() const { return handle_; }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  /// The folder as it was when opened.
  const FileInfo& identity() const { return identity_; }

 private:
  void release();

  FileSystem* files_ = nullptr;
  int handle_ = -1;
  std::string path_;
  std::string name_;
  FileInfo identity_;
};

/// True when `a` and `b` are one file (device and inode).
bool sameFile(const FileInfo& a, const FileInfo& b);

/// The archive folder DIR as the run holds it.
struct ArchiveFolder {
  std::string option;  ///< "--archive DIR", for messages
  std::string directory;
  /// DIR itself; not held when it is missing and was not to be made.
  HeldFolder top;
  /// The folders above DIR whose entries the run changed by making the
  /// missing parts of its path.
  std::vector<HeldFolder> changed;
  /// The permission bits of the folders the run makes: the data
  /// directory's without the write bits of group and other.
  std::uint32_t folderMode = 0700;
};

/// A backup moved into a dated folder: its stored name, and the file it is.
struct MovedBackup {
  std::string name;
  FileInfo identity;
};

/// The folder name for a day: YYYY-MM-DD, then YYYY-MM-DD-2, -3, ... for
/// `attempt` 1, 2, 3, ...
std::string datedFolderName(std::chrono::year_month_day day, int attempt);

/// `name` in the folder at the path `directory`.
std::string joinPath(const std::string& directory, const std::string& name);

/// When USER.TCR or SCORE.TCR (any case) are in the current directory,
/// moves them into a new folder `directory`/YYYY-MM-DD (the day they were
/// made; -2, -3, ... when taken), making `directory` when missing, puts the
/// folders on the disk and, with --compress, compresses them there. Raises
/// 74 before anything moves when `directory` is on another filesystem; a
/// rename never replaces a file. Without backups it only checks the folder
/// (74, or 76 when it is no directory) and makes nothing.
/// Returns the archive, held from then on (not held when it was missing
/// and there was nothing to move).
ArchiveFolder archiveBackups(Runtime& rt, const std::string& directory);

/// The stored names of the backups in the current directory, sorted.
std::vector<std::string> backupNames(Runtime& rt, const std::string& option);

/// Opens `directory` once, part by part, never through a symbolic link of
/// another account in a folder that others may write (75), checking that
/// it is a directory on the current directory's filesystem (76 or 74)
/// before anything changes; with `make`, makes its missing parts (owned by
/// the run, with the archive's folder mode) and holds it.
ArchiveFolder openArchive(Runtime& rt, const std::string& directory, bool make);

/// Makes `directory`/YYYY-MM-DD for `day`, or -2, -3, ... when taken, and
/// holds it: 75 when what the name holds once made is not the run's own.
HeldFolder makeDatedFolder(Runtime& rt, ArchiveFolder& archive,
                           std::chrono::year_month_day day);

/// Moves each of `backups` into `dated`, never replacing a file (58), and
/// returns what was moved.
std::vector<MovedBackup> moveBackupsInto(
    Runtime& rt, const ArchiveFolder& archive,
    const std::vector<std::string>& backups, const HeldFolder& dated);

/// Puts `dated`, the archive and the folders above it that changed, then
/// the current directory, on the disk.
void syncArchiveFolders(Runtime& rt, const ArchiveFolder& archive,
                        const HeldFolder& dated);

/// Raises 75, naming the folder, when its name in the archive no longer
/// reaches the folder the run holds (another account moved or swapped
/// it); `step` says what is then not done.
void checkStillNamed(Runtime& rt, const ArchiveFolder& archive,
                     const HeldFolder& folder, const std::string& step);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_ARCHIVE_H_
