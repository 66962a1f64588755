/*
 * Finds a backup in a held folder by its stored name, opens it, checks the opened file's kind,
 * link count and owner, and gives its bytes either copied into a buffer or viewed in place.
 * findBackup comes first: its result carries the stored name and the compressed flag that
 * readBackup and viewBackup go by. Both of these open through openTrusted, and viewBackup falls
 * back to the same reading as readBackup whenever a view cannot be used. The last two functions
 * work on bytes already in memory.
 */
#include "maintenance/restore/backup_reading.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/gzip.h"
#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/runtime/runtime.h"
#include "services/text/text.h"

namespace {

constexpr std::size_t kAppendWindow = 128;
constexpr std::string_view kCompressedEnding = ".GZ";

// Only the entry's name is upper-cased here, which is why the compressed ending above is in
// capitals: "user.tcr.gz" is compared as "USER.TCR.GZ".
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
  // Counting goes on after the first match, so that a plain and a compressed copy side by side are
  // noticed. `found` then holds the last match, but it is returned only when the count is exactly
  // one.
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

namespace {

// The file `backup` of `folder`, opened, when it may be read: raises 75
// saying why not.
HeldFile openTrusted(Runtime& rt, const HeldFolder& folder,
                     const BackupFile& backup,
                     const std::vector<std::uint32_t>& trusted,
                     FileInfo* info) {
  HeldFile file;
  if (!openFileIn(rt, folder, backup.name, "cannot read " + backup.path,
                  &file)) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       backup.path +
                           " is a symbolic link, not a backup; refusing to "
                           "read it");
  }
  *info = infoOf(rt, file, "cannot look at " + backup.path);
  // The checks below go by what the opened file itself says, not by its name, so renaming another
  // file into its place cannot change what was checked.
  std::string why;
  if (info->kind != FileKind::regular) {
    why = "is not a regular file";
  } else if (info->links != 1) {
    // A second hard link would let the same bytes be reached and changed from outside this folder.
    why = "has more than one name";
  } else if (!trustedOwner(info->owner, trusted)) {
    why = "belongs to another account (user " + std::to_string(info->owner) +
          ") than the run's user, the data directory's owner and the live "
          "files' owner";
  }
  if (!why.empty()) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       backup.path + " " + why +
                           "; refusing to make anything of it live (nothing "
                           "was changed)");
  }
  return file;
}

}  // namespace

bool readFolderFile(Runtime& rt, const HeldFolder& folder,
                    const std::string& name,
                    const std::vector<std::uint32_t>& trusted,
                    std::string* bytes) {
  const std::string path = joinPath(folder.path(), name);
  FileInfo entry;
  // Looked up first so that a missing name gives false instead of a raised failure. openTrusted
  // fills `entry` again from the opened file, and its checks use that second answer.
  if (!findEntry(rt, folder, name, &entry, "cannot look at " + path)) {
    return false;
  }
  HeldFile file = openTrusted(rt, folder, {name, path, false}, trusted, &entry);
  std::string piece;
  // Cleared only once the file has passed the checks: after a false return or a refusal the
  // caller's string is as it was.
  bytes->clear();
  while (readPiece(rt, file, piece, "cannot read " + path)) {
    bytes->append(piece);
  }
  return true;
}

namespace {

// The opened backup `file`, whole, from its start.
void readOpened(Runtime& rt, const HeldFile& file, const FileInfo& info,
                const BackupFile& backup, TaskPool& pool, std::size_t threads,
                LargeBuffer* bytes, BackupBytes part) {
  const std::string what = "cannot read " + backup.path;
  if (!backup.compressed) {
    readWholeFile(rt, file, info.size, pool, threads, bytes, what);
  } else {
    std::unique_ptr<GzipStream> stream = newGzipRestorer();
    std::string piece;
    std::string restored;
    while (readPiece(rt, file, piece, what)) {
      passThrough(rt, *stream, piece, false, &restored, what);
    }
    // Tells the restorer that no more input follows, which is known only once readPiece has
    // returned false.
    passThrough(rt, *stream, {}, true, &restored, what);
    // The restored text is complete before any of it is copied, so its size is known and one
    // reserve is enough.
    bytes->reserve(restored.size());
    std::memcpy(bytes->data(), restored.data(), restored.size());
    bytes->resize(restored.size());
  }
  if (part == BackupBytes::data) {
    // With a marker at offset 120 of 200 bytes, 120 are kept; without one, all 200.
    // BackupBytes::all skips this and keeps the marker and what follows it.
    const void* marker = std::memchr(bytes->data(), kEndMarker, bytes->size());
    if (marker != nullptr) {
      bytes->resize(static_cast<std::size_t>(static_cast<const char*>(marker) -
                                             bytes->data()));
    }
  }
}

}  // namespace

void readBackup(Runtime& rt, const HeldFolder& folder, const BackupFile& backup,
                const std::vector<std::uint32_t>& trusted, TaskPool& pool,
                std::size_t threads, LargeBuffer* bytes, BackupBytes part) {
  FileInfo info;
  HeldFile file = openTrusted(rt, folder, backup, trusted, &info);
  readOpened(rt, file, info, backup, pool, threads, bytes, part);
}

// A compressed backup goes straight to readOpened. A plain one is viewed, probed for growth and
// searched for its marker; if any of these fails, the same open file is read into memory instead.
void viewBackup(Runtime& rt, const HeldFolder& folder, const BackupFile& backup,
                const std::vector<std::uint32_t>& trusted, TaskPool& pool,
                std::size_t threads, BackupView* view) {
  FileInfo info;
  HeldFile file = openTrusted(rt, folder, backup, trusted, &info);
  if (!backup.compressed) {
    FileSystem& files = rt.platform.files;
    auto size = static_cast<std::size_t>(info.size);
    int error = 0;
    std::unique_ptr<FileView> seen =
        size > 0 ? files.view(file.handle(), size, &error) : nullptr;
    // Taken as it stands only when nothing follows what was viewed, as the
    // reading in order finds; else the file is read.
    long more = 1;
    // One byte is asked for just past the size taken at opening: reading 0 means the file still
    // ends there. A failed seek leaves `more` at 1, which also rejects the view.
    if (seen != nullptr &&
        files.seek(file.handle(), static_cast<long long>(size)) >= 0) {
      char probe = 0;
      more = files.read(file.handle(), &probe, 1);
    }
    if (seen != nullptr && more == 0) {
      // Searched for the marker in pieces side by side, which also brings
      // the whole file in.
      const char* data = seen->data();
      // One piece for each whole 8 MiB, at least 1 and at most `threads`: 20 MiB gives 2 pieces, 3
      // MiB gives 1. `threads` must be at least 1, as clamp needs its bounds in order.
      std::size_t pieces = std::clamp<std::size_t>(size >> 23, 1, threads);
      // Each piece writes only its own slot, so no lock is needed. A slot left at `size` means no
      // marker in that piece, and the smallest slot is the file's first marker.
      std::vector<std::size_t> markers(pieces, size);
      pool.run(pieces, [&](std::size_t i) {
        std::size_t first = size / pieces * i;
        // The last piece takes the remainder of the division: 10 bytes in 3 pieces would be cut as
        // 0-3, 3-6 and 6-10.
        std::size_t end = i + 1 < pieces ? size / pieces * (i + 1) : size;
        const void* found = std::memchr(data + first, kEndMarker, end - first);
        if (found != nullptr) {
          markers[i] =
              static_cast<std::size_t>(static_cast<const char*>(found) - data);
        }
      });
      // Asked after the search, because the search is what touches the pages; a fault discards the
      // markers found along with the view.
      if (!seen->faulted()) {
        view->bytes_ = std::string_view(
            data, *std::min_element(markers.begin(), markers.end()));
        // Moving the pointer does not move the FileView, so `bytes_`, set from `data` above, stays
        // valid.
        view->view_ = std::move(seen);
        view->file_ = std::move(file);
        return;
      }
    }
    seen.reset();
  }
  readOpened(rt, file, info, backup, pool, threads, &view->read_,
             BackupBytes::data);
  // `bytes_` points into this object's own `read_`, so it is good only while that buffer is left
  // alone.
  view->bytes_ = view->read_;
}

void readRecordAt(std::string_view data, std::size_t start,
                  ScannedRecord* record,
                  std::array<std::string, kUserFields>* scratch) {
  record->start = start;
  std::size_t at = start;
  for (std::size_t i = 0; i < record->fields.size(); ++i) {
    bool touched = false;
    // Each field has its own scratch string, since a value may lie in it and a shared one would be
    // overwritten by the next field. The result is not looked at: the search that found `start`
    // must have read these fields whole.
    scanField(data, at, &record->fields[i], &(*scratch)[i], &touched);
    at = record->fields[i].next;
  }
  record->end = at;
}

std::size_t appendPosition(std::string_view bytes) {
  // Of 1000 bytes only those from 872 on are searched: a marker at 990 gives 990, while one at 500
  // is not seen and gives 1000.
  std::size_t start =
      bytes.size() > kAppendWindow ? bytes.size() - kAppendWindow : 0;
  std::size_t marker = bytes.find(kEndMarker, start);
  return marker == std::string_view::npos ? bytes.size() : marker;
}
