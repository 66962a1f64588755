#include "maintenance/restore/backup_reading.h"

#include <algorithm>
#include <memory>

#include "platform/gzip.h"
#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/runtime/runtime.h"
#include "services/text/text.h"

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kAppendWindow = 128;
constexpr std::string_view kCompressedEnding = ".GZ";

bool listedAs(const std::string& name, RotationFile backup, bool* compressed) {
  std::string upper = upperCaseOf(name);
  std::string plain = storedForm(backup);
  *compressed = upper == plain + std::string(kCompressedEnding);
  return *compressed || upper == plain;
}

bool trustedOwner(std::uint32_t owner,
                  const std::vector<std::uint32_t>& trusted) {
  return std::find(trusted.begin(), trusted.end(), owner) != trusted.end();
}

}  // namespace

BackupFile findBackup(Runtime& rt, const HeldFolder& folder,
                      RotationFile backup) {
  std::vector<FolderEntry> entries =
      listFolder(rt, folder, "cannot list " + folder.path());
  BackupFile found;
  int count = 0;
  for (const FolderEntry& entry : entries) {
    bool compressed = false;
    if (listedAs(entry.name, backup, &compressed)) {
      ++count;
      found = {entry.name, joinPath(folder.path(), entry.name), compressed};
    }
  }
  std::string plain = storedForm(backup);
  if (count == 0) {
    raiseFailureSaying(rt, kFileNotFound,
                       folder.path() + " holds no " + plain + " (nor " + plain +
                           ".gz); name a folder the archive made");
  }
  if (count > 1) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       folder.path() + " holds " + std::to_string(count) +
                           " files named " + plain + " or " + plain +
                           ".gz in some letter case; leave the one to read");
  }
  return found;
}

bool readFolderFile(Runtime& rt, const HeldFolder& folder,
                    const std::string& name,
                    const std::vector<std::uint32_t>& trusted,
                    std::string* bytes) {
  FileInfo entry;
  if (!findEntry(rt, folder, name, &entry,
                 "cannot look at " + joinPath(folder.path(), name))) {
    return false;
  }
  *bytes = readBackup(rt, folder, {name, joinPath(folder.path(), name), false},
                      trusted, BackupBytes::all);
  return true;
}

std::string readBackup(Runtime& rt, const HeldFolder& folder,
                       const BackupFile& backup,
                       const std::vector<std::uint32_t>& trusted,
                       BackupBytes part) {
  const std::string what = "cannot read " + backup.path;
  HeldFile file;
  if (!openFileIn(rt, folder, backup.name, what, &file)) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       backup.path +
                           " is a symbolic link, not a backup; refusing to "
                           "read it");
  }
  FileInfo info = infoOf(rt, file, "cannot look at " + backup.path);
  std::string why;
  if (info.kind != FileKind::regular) {
    why = "is not a regular file";
  } else if (info.links != 1) {
    why = "has more than one name";
  } else if (!trustedOwner(info.owner, trusted)) {
    why = "belongs to another account (user " + std::to_string(info.owner) +
          ") than the run's user, the data directory's owner and the live "
          "files' owner";
  }
  if (!why.empty()) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       backup.path + " " + why +
                           "; refusing to make anything of it live (nothing "
                           "was changed)");
  }
  std::string bytes;
  FileSystem& files = rt.platform.files;
  if (!backup.compressed) {
    // Read in place, as large as the file is; a file that grows meanwhile
    // is read to its end all the same.
    bytes.resize(std::max<std::size_t>(info.size, kPiece));
    std::size_t got = 0;
    for (;;) {
      if (got == bytes.size()) {
        bytes.resize(bytes.size() + kPiece);
      }
      long n =
          files.read(file.handle(), bytes.data() + got, bytes.size() - got);
      if (n < 0) {
        raiseFolderFailure(rt, static_cast<int>(-n), what);
      }
      if (n == 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  } else {
    std::unique_ptr<GzipStream> stream = newGzipRestorer();
    std::string piece;
    while (readPiece(rt, file, piece, what)) {
      passThrough(rt, *stream, piece, false, &bytes, what);
    }
    passThrough(rt, *stream, {}, true, &bytes, what);
  }
  if (std::size_t marker = bytes.find(kEndMarker);
      part == BackupBytes::data && marker != std::string::npos) {
    bytes.resize(marker);
  }
  return bytes;
}

void forEachRecord(Runtime& rt, std::string_view data, const std::string& shown,
                   const std::function<void(const ScannedRecord&)>& take) {
  ScannedRecord record;
  std::array<std::string, kUserFields> scratch;
  std::size_t at = 0;
  do {
    record.start = at;
    for (int i = 0; i < kUserFields; ++i) {
      auto index = static_cast<std::size_t>(i);
      bool touched = false;
      ScannedField& field = record.fields[index];
      if (!scanField(data, at, &field, &scratch[index], &touched)) {
        raiseFailureSaying(
            rt, kInputPastEndOfFile,
            shown + " ends inside a record (at field " + std::to_string(i + 1) +
                " of the record that starts at byte " +
                std::to_string(record.start) +
                "); it is no whole user file, so nothing was taken from it");
      }
      if (field.collected > kMaxFieldLength) {
        raiseFailureSaying(rt, kIllegalFunctionCall,
                           shown +
                               " holds a field of 32,767 bytes or more "
                               "(in the record that starts at byte " +
                               std::to_string(record.start) + ")");
      }
      at = field.next;
    }
    record.end = at;
    take(record);
  } while (at < data.size());
}

std::size_t appendPosition(std::string_view bytes) {
  std::size_t start =
      bytes.size() > kAppendWindow ? bytes.size() - kAppendWindow : 0;
  std::size_t marker = bytes.find(kEndMarker, start);
  return marker == std::string_view::npos ? bytes.size() : marker;
}
