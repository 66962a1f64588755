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
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/users/field_scan.h"
#include "maintenance/users/user_record.h"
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

/// The backup's bytes, restored when compressed. Raises 75 when it is no
/// regular file of one name, is reached through a link, or belongs to an
/// account other than `trusted`; else the failures of its reading.
std::string readBackup(Runtime& rt, const HeldFolder& folder,
                       const BackupFile& backup,
                       const std::vector<std::uint32_t>& trusted,
                       BackupBytes bytes = BackupBytes::data);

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

/// Hands each record of `data` (a user file's bytes up to its end marker)
/// to `take`, in order, as the record loop reads them. Raises 62 naming
/// `shown` when the data ends inside a record (or holds none), 5 for a
/// field of 32,767 bytes or more.
void forEachRecord(Runtime& rt, std::string_view data, const std::string& shown,
                   const std::function<void(const ScannedRecord&)>& take);

/// Where the appending to a file of these bytes begins: at the first end
/// marker of its last 128 bytes, or at its end.
std::size_t appendPosition(std::string_view bytes);

#endif  // VELMORA_MAINTENANCE_RESTORE_BACKUP_READING_H_
