// The backups of a folder of the archive, read for a restore: found by name
// in the held folder (plain, or compressed as NAME.gz), opened without
// following a link, and taken only when they are regular files of one name
// of an account trusted to make live files; and the records in them, read
// as the run reads the live files.
#ifndef VELMORA_MAINTENANCE_RESTORE_BACKUP_READING_H_
#define VELMORA_MAINTENANCE_RESTORE_BACKUP_READING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/users/field_scan.h"
#include "maintenance/users/user_record.h"
#include "platform/file_view.h"
#include "platform/large_memory.h"
#include "platform/tasks.h"
#include "services/files/durable_file.h"
#include "services/files/held_folder.h"
#include "services/files/rotation_names.h"

struct Runtime;

/// A backup as found in its folder.
struct BackupFile {
  std::string name;  ///< as stored: USER.TCR, or USER.TCR.gz, any case
  std::string path;  ///< for messages
  bool compressed = false;
};

/// The backup `backup` (kUserBackup or kScoreBackup) of `folder`: 53 when
/// it has none, 75 when it has more than one (plain and compressed, or in
/// two letter cases).
BackupFile findBackup(Runtime& rt, const HeldFolder& folder,
                      RotationFile backup);

/// What of a backup is read.
enum class BackupBytes : std::uint8_t {
  data,  ///< up to the first end marker, as the field read sees it
  all,   ///< every byte, as the file was
};

/// Reads the backup into `bytes`, restored when compressed, on `pool` (up
/// to `threads` at once). Raises 75 when it is no regular file of one name,
/// is reached through a link, or belongs to an account other than
/// `trusted`; else the failures of its reading.
void readBackup(Runtime& rt, const HeldFolder& folder, const BackupFile& backup,
                const std::vector<std::uint32_t>& trusted, TaskPool& pool,
                std::size_t threads, LargeBuffer* bytes,
                BackupBytes part = BackupBytes::data);

/// A backup's data as viewBackup gave it: a view of the file in place where
/// the system gives one, else read into memory.
class BackupView {
 public:
  std::string_view bytes() const { return bytes_; }
  /// Whether the bytes are a view and stopped being the file's since (it
  /// was cut shorter, or the disk failed under it).
  bool faulted() const { return view_ != nullptr && view_->faulted(); }

 private:
  friend void viewBackup(Runtime& rt, const HeldFolder& folder,
                         const BackupFile& backup,
                         const std::vector<std::uint32_t>& trusted,
                         TaskPool& pool, std::size_t threads, BackupView* view);
  HeldFile file_;  ///< open while the view lives
  std::unique_ptr<FileView> view_;
  LargeBuffer read_;
  std::string_view bytes_;
};

/// As readBackup for its data, but a plain backup is viewed in place when
/// it has not grown since it was opened: nothing is copied into fresh
/// memory that the system would first have to clear.
void viewBackup(Runtime& rt, const HeldFolder& folder, const BackupFile& backup,
                const std::vector<std::uint32_t>& trusted, TaskPool& pool,
                std::size_t threads, BackupView* view);

/// As readBackup, for a small file of the folder that is no backup
/// (manifest.txt), read whole: false when the folder has no such name.
bool readFolderFile(Runtime& rt, const HeldFolder& folder,
                    const std::string& name,
                    const std::vector<std::uint32_t>& trusted,
                    std::string* bytes);

/// One user record in the data of a user file: its fields as the field read
/// gives them, and where it starts and ends.
struct ScannedRecord {
  std::array<ScannedField, kUserFields> fields;
  std::size_t start = 0;
  std::size_t end = 0;
};

/// Reads the record whose first field's reading starts at `start` of
/// `data`, into `record` (its values may lie in `scratch`). REQUIRES: the
/// data holds all 15 fields from there, as a search of its fields found.
void readRecordAt(std::string_view data, std::size_t start,
                  ScannedRecord* record,
                  std::array<std::string, kUserFields>* scratch);

/// Where the appending to a file of these bytes begins: at the first end
/// marker of its last 128 bytes, or at its end.
std::size_t appendPosition(std::string_view bytes);

#endif  // VELMORA_MAINTENANCE_RESTORE_BACKUP_READING_H_
