#include "maintenance/archive/compress_backups.h"

#include <algorithm>
#include <memory>
#include <string>

#include "maintenance/common/statements.h"
#include "platform/gzip.h"
#include "services/files/durable_file.h"
#include "services/files/held_folder.h"
#include "services/runtime/program.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kArchiveUnit, statement};
}

// Compresses the backup open as `in` into the file open as `out`, which
// has the backup's owner and mode, and puts it on the disk.
void compressOne(Runtime& rt, HeldFile& in, const std::string& path,
                 HeldFile& out, const std::string& packedPath) {
  FileInfo info = infoOf(rt, in, "cannot look at " + path);
  giveOwnerAndMode(rt, out, &info, packedPath);
  std::unique_ptr<GzipStream> gzip = newGzipCompressor();
  std::string piece;
  std::string coded;
  bool more = true;
  while (more) {
    statementCheck(rt, at(12));
    more = readPiece(rt, in, piece, "cannot read " + path);
    coded.clear();
    passThrough(rt, *gzip, piece, !more, &coded, "cannot compress " + path);
    writeWhole(rt, out, coded, packedPath);
  }
  putOnDisk(rt, out, packedPath);
}

// True when the copy open as `copy`, restored, gives exactly the bytes of
// the backup open as `original`; both are read from their starts through
// the handles they were written and compressed through.
bool readsBackTheSame(Runtime& rt, HeldFile& original, const std::string& path,
                      HeldFile& copy, const std::string& packedPath) {
  const std::string readPath = "cannot read " + path;
  const std::string readPacked = "cannot read " + packedPath;
  rewind(rt, original, readPath);
  rewind(rt, copy, readPacked);
  std::unique_ptr<GzipStream> gunzip = newGzipRestorer();
  std::string restored;
  std::string piece;
  std::string expected;
  std::size_t matched = 0;  // of `expected`
  bool more = true;
  while (more) {
    statementCheck(rt, at(13));
    more = readPiece(rt, copy, piece, readPacked);
    if (gunzip->pass(piece.data(), piece.size(), !more, &restored) < 0) {
      return false;
    }
    // Each restored byte against the original's next byte.
    std::size_t used = 0;
    while (used < restored.size()) {
      if (matched == expected.size()) {
        if (!readPiece(rt, original, expected, readPath)) {
          return false;  // the copy holds more
        }
        matched = 0;
      }
      std::size_t n =
          std::min(restored.size() - used, expected.size() - matched);
      if (restored.compare(used, n, expected, matched, n) != 0) {
        return false;
      }
      used += n;
      matched += n;
    }
    restored.clear();
  }
  // Nothing of the original may be left over.
  return matched == expected.size() &&
         !readPiece(rt, original, expected, readPath);
}

}  // namespace

void compressBackups(Runtime& rt, const ArchiveFolder& archive,
                     const HeldFolder& folder,
                     const std::vector<MovedBackup>& backups) {
  const std::string syncWhat = "cannot put " + folder.path() + " on the disk";
  for (const MovedBackup& backup : backups) {
    const std::string& name = backup.name;
    std::string packed = name + ".gz";
    std::string path = joinPath(folder.path(), name);
    checkStillNamed(rt, archive, folder, "--compress of " + name);
    HeldFile in = openBackup(rt, folder, backup);
    UnfinishedFile out(rt, folder, packed);
    compressOne(rt, in, path, out.file(), out.path());
    if (!readsBackTheSame(rt, in, path, out.file(), out.path())) {
      // As an access error of the archive would be.
      raiseFailureSaying(
          rt, kPathFileAccessError,
          "--compress: the compressed copy of " + path +
              " did not read back the same; the backup is left as it was");
    }
    closeFile(rt, out.file(), out.path());
    in.close();
    out.renameIntoPlace();
    // The copy is on the disk under its name before the backup goes, and
    // the name goes only while it still holds the backup moved in.
    statementCheck(rt, at(14));
    syncFolder(rt, folder, syncWhat);
    checkStillNamed(rt, archive, folder, "the removal of " + name);
    FileInfo now = entryInfo(rt, folder, name, "cannot look at " + path);
    if (!sameFile(now, backup.identity)) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         path +
                             " is no longer the backup the run moved there; "
                             "it was left, beside its compressed copy");
    }
    removeEntry(rt, folder, name, false, "cannot remove " + path);
  }
  syncFolder(rt, folder, syncWhat);
}
