#include "maintenance/run_archive.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "maintenance/archive.h"
#include "maintenance/run_record.h"
#include "maintenance/statements.h"
#include "platform/gzip.h"
#include "services/files/file_errors.h"
#include "services/runtime/program.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kArchiveUnit, statement};
}

constexpr std::size_t kPiece = std::size_t{1} << 20;
// A file is written under this ending beside its name, then renamed.
constexpr char kBeside[] = ".new";

[[noreturn]] void raiseFor(Runtime& rt, int error, const std::string& what) {
  raiseFailureSaying(rt, failureFor(FileOperation::archive, error),
                     what + ": " + errorText(error));
}

// A handle that is closed when it goes out of scope, whatever was raised.
class Handle {
 public:
  Handle(FileSystem& files, int handle) : files_(files), handle_(handle) {}
  ~Handle() {
    if (handle_ >= 0) {
      files_.close(handle_);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int get() const { return handle_; }
  /// Closes now: 0 or -errno.
  int close() {
    int status = files_.close(handle_);
    handle_ = -1;
    return status;
  }

 private:
  FileSystem& files_;
  int handle_;
};

// Removes a file written beside its name, once made, unless it was renamed
// into place, so that a failed write leaves no partial file in the archive.
class Beside {
 public:
  Beside(FileSystem& files, std::string folder, std::string name)
      : files_(files), folder_(std::move(folder)), name_(std::move(name)) {}
  ~Beside() {
    if (made_) {
      files_.removeInFolder(folder_, name_, false);
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  void made() { made_ = true; }
  void placed() { made_ = false; }

 private:
  FileSystem& files_;
  std::string folder_;
  std::string name_;
  bool made_ = false;
};

int openIn(Runtime& rt, const std::string& folder, const std::string& name,
           OpenMode mode) {
  int handle = rt.platform.files.openInFolder(folder, name, mode);
  if (handle < 0) {
    raiseFor(rt, -handle, "cannot open " + joinPath(folder, name));
  }
  return handle;
}

void writeAll(Runtime& rt, int handle, std::string_view bytes,
              const std::string& path) {
  while (!bytes.empty()) {
    long took = rt.platform.files.write(handle, bytes.data(), bytes.size());
    if (took <= 0) {
      raiseFor(rt, took < 0 ? static_cast<int>(-took) : fullDiskError(),
               "cannot write " + path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(took));
  }
}

// Reads the next piece into `piece`; false at the end.
bool readPiece(Runtime& rt, int handle, std::string& piece,
               const std::string& path) {
  piece.resize(kPiece);
  long got = rt.platform.files.read(handle, piece.data(), piece.size());
  if (got < 0) {
    raiseFor(rt, static_cast<int>(-got), "cannot read " + path);
  }
  piece.resize(static_cast<std::size_t>(got));
  return got > 0;
}

void syncAndClose(Runtime& rt, Handle& handle, const std::string& path) {
  if (int status = rt.platform.files.sync(handle.get()); status < 0) {
    raiseFor(rt, -status, "cannot put " + path + " on the disk");
  }
  if (int status = handle.close(); status < 0) {
    raiseFor(rt, -status, "cannot close " + path);
  }
}

void renameInto(Runtime& rt, const std::string& folder, const std::string& from,
                const std::string& to) {
  int status = rt.platform.files.renameInFolder(folder, from, to);
  if (status < 0 && isAlreadyThere(-status)) {
    raiseFailureSaying(rt, 58,
                       "cannot rename " + joinPath(folder, from) + " to " + to +
                           ": a file of that name is there; move it away");
  }
  if (status < 0) {
    raiseFor(rt, -status, "cannot rename " + joinPath(folder, from));
  }
}

// What the open file `handle` is: its owner, group and mode among the rest.
FileInfo infoOf(Runtime& rt, int handle, const std::string& path) {
  FileInfo info;
  if (int status = rt.platform.files.info(handle, &info); status < 0) {
    raiseFor(rt, -status, "cannot look at " + path);
  }
  return info;
}

// Gives the new file `handle` the owner, group and mode of `like`. The
// owner first: a change of owner may clear the mode's special bits.
void giveOwnerAndMode(Runtime& rt, int handle, const FileInfo& like,
                      const std::string& path) {
  FileSystem& files = rt.platform.files;
  if (int status = files.changeOwner(handle, like.owner, like.group);
      status < 0 && !isRefused(-status)) {
    raiseFor(rt, -status, "cannot give " + path + " its owner");
  }
  if (int status = files.changeMode(handle, like.mode); status < 0) {
    raiseFor(rt, -status, "cannot give " + path + " its mode");
  }
}

// A file of the archive written in pieces, at statement 10: beside its
// name first, with the owner and mode of `like` when there is one (else
// the owner's alone), then put on the disk and renamed into place;
// removed if anything stops it before.
class ArchiveFileOut {
 public:
  ArchiveFileOut(Runtime& rt, const std::string& folder, std::string name,
                 const std::optional<FileInfo>& like)
      : rt_(rt),
        folder_(folder),
        name_(std::move(name)),
        beside_(name_ + kBeside),
        path_(joinPath(folder, beside_)),
        out_(rt.platform.files,
             openIn(rt, folder, beside_, OpenMode::createNew)),
        partial_(rt.platform.files, folder, beside_) {
    partial_.made();
    if (like) {
      giveOwnerAndMode(rt, out_.get(), *like, path_);
    }
  }

  void write(std::string_view bytes) {
    rt_.position = at(10);
    writeAll(rt_, out_.get(), bytes, path_);
  }
  /// Writes what is held in `pending` once it reaches a piece's size.
  void writeSome(std::string& pending) {
    if (pending.size() >= kPiece) {
      write(pending);
      pending.clear();
    }
  }
  void place() {
    rt_.position = at(10);
    syncAndClose(rt_, out_, path_);
    renameInto(rt_, folder_, beside_, name_);
    partial_.placed();
  }

 private:
  Runtime& rt_;
  std::string folder_;
  std::string name_;
  std::string beside_;
  std::string path_;
  Handle out_;
  Beside partial_;
};

// dropped.csv (with `reasons`) or spared.csv from the noted `users`, with
// the line numbers of their records in the user file's backup (0 without
// one), which is read alongside as far as the last of them.
void writeUsersCsvInto(Runtime& rt, const std::string& folder,
                       const std::string& name, SpooledStream& users,
                       const std::string& userBackup, bool reasons,
                       const std::optional<FileInfo>& like) {
  statementCheck(rt, at(10));
  ArchiveFileOut out(rt, folder, name, like);
  std::string rows(usersCsvHeader(reasons));
  std::optional<Handle> in;
  std::string path = joinPath(folder, userBackup);
  if (!userBackup.empty() && users.size() > 0) {
    statementCheck(rt, at(11));
    in.emplace(rt.platform.files,
               openIn(rt, folder, userBackup, OpenMode::readOnly));
  }
  SpooledReader reader(users);
  LineCounter counter;
  std::string piece;
  NotedUser user;
  for (;;) {
    rt.position = at(10);
    if (!readNotedUser(reader, &user)) {
      break;
    }
    std::uint64_t line = 0;
    while (in && !lineAt(counter, user.offset, &line)) {
      rt.position = at(11);
      if (!readPiece(rt, in->get(), piece, path)) {
        in.reset();  // the records after its end have no line
        break;
      }
      takePiece(counter, piece);
    }
    appendUsersCsvRow(rows, user, line, reasons);
    out.writeSome(rows);
  }
  in.reset();
  out.write(rows);
  out.place();
}

// report.txt: the report as the screen printed it.
void writeReportInto(Runtime& rt, const std::string& folder,
                     const std::optional<FileInfo>& like) {
  statementCheck(rt, at(10));
  ArchiveFileOut out(rt, folder, "report.txt", like);
  SpooledReader reader(rt.record.report);
  std::string scratch;
  for (std::string_view piece = reader.next(scratch); !piece.empty();
       piece = reader.next(scratch)) {
    out.write(piece);
  }
  out.place();
}

// Compresses `name` into `name`.gz.new, with the backup's owner and mode.
void compressOne(Runtime& rt, const std::string& folder,
                 const std::string& name, const std::string& packed,
                 Beside& partial) {
  FileSystem& files = rt.platform.files;
  std::string path = joinPath(folder, name);
  std::string packedPath = joinPath(folder, packed);
  Handle in(files, openIn(rt, folder, name, OpenMode::readOnly));
  FileInfo info = infoOf(rt, in.get(), path);
  Handle out(files, openIn(rt, folder, packed, OpenMode::createNew));
  partial.made();
  giveOwnerAndMode(rt, out.get(), info, packedPath);
  std::unique_ptr<GzipStream> gzip = newGzipCompressor();
  std::string piece;
  std::string coded;
  bool more = true;
  while (more) {
    statementCheck(rt, at(12));
    more = readPiece(rt, in.get(), piece, path);
    coded.clear();
    if (int status = gzip->pass(piece.data(), piece.size(), !more, &coded);
        status < 0) {
      raiseFor(rt, -status, "cannot compress " + path);
    }
    writeAll(rt, out.get(), coded, packedPath);
  }
  syncAndClose(rt, out, packedPath);
}

// True when `packed`, restored, gives exactly the bytes of `name`.
bool readsBackTheSame(Runtime& rt, const std::string& folder,
                      const std::string& name, const std::string& packed) {
  FileSystem& files = rt.platform.files;
  std::string path = joinPath(folder, name);
  std::string packedPath = joinPath(folder, packed);
  Handle original(files, openIn(rt, folder, name, OpenMode::readOnly));
  Handle copy(files, openIn(rt, folder, packed, OpenMode::readOnly));
  std::unique_ptr<GzipStream> gunzip = newGzipRestorer();
  std::string restored;
  std::string piece;
  std::string expected;
  std::size_t matched = 0;  // of `expected`
  bool more = true;
  while (more) {
    statementCheck(rt, at(13));
    more = readPiece(rt, copy.get(), piece, packedPath);
    if (gunzip->pass(piece.data(), piece.size(), !more, &restored) < 0) {
      return false;
    }
    // Each restored byte against the original's next byte.
    std::size_t used = 0;
    while (used < restored.size()) {
      if (matched == expected.size()) {
        if (!readPiece(rt, original.get(), expected, path)) {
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
         !readPiece(rt, original.get(), expected, path);
}

}  // namespace

void compressBackups(Runtime& rt, const std::string& folder,
                     const std::vector<std::string>& names) {
  FileSystem& files = rt.platform.files;
  for (const std::string& name : names) {
    std::string packed = name + ".gz";
    std::string beside = packed + kBeside;
    Beside partial(files, folder, beside);
    compressOne(rt, folder, name, beside, partial);
    if (!readsBackTheSame(rt, folder, name, beside)) {
      // As an access error of the archive would be.
      raiseFailureSaying(
          rt, 75,
          "--compress: the compressed copy of " + joinPath(folder, name) +
              " did not read back the same; the backup is left as it was");
    }
    renameInto(rt, folder, beside, packed);
    partial.placed();
    // The copy is on the disk under its name before the backup goes.
    statementCheck(rt, at(14));
    if (int status = files.syncDirectoryAt(folder); status < 0) {
      raiseFor(rt, -status, "cannot put " + folder + " on the disk");
    }
    if (int status = files.removeInFolder(folder, name, false); status < 0) {
      raiseFor(rt, -status, "cannot remove " + joinPath(folder, name));
    }
  }
  if (int status = files.syncDirectoryAt(folder); status < 0) {
    raiseFor(rt, -status, "cannot put " + folder + " on the disk");
  }
}

void archiveThisRun(Runtime& rt, const std::string& directory) {
  const std::string option = "--archive " + directory;
  statementCheck(rt, at(9));
  std::vector<std::string> changed = prepareArchive(rt, directory, true);
  std::vector<std::string> backups = backupNames(rt, option);
  ClockReading today = rt.platform.clock.now();
  std::string dated = makeDatedFolder(rt, directory, today);
  moveBackupsInto(rt, directory, backups, dated);
  changed.insert(changed.begin(), {dated, directory});
  syncArchiveFolders(rt, directory, changed);

  std::string userBackup;
  for (const std::string& name : backups) {
    if (upperCaseOf(name) == "USER.TCR") {
      userBackup = name;
    }
  }
  // The records name the users as the user file does: whoever may read
  // its backup beside them may read them, and no one else.
  std::optional<FileInfo> like;
  if (!userBackup.empty()) {
    rt.position = at(10);
    Handle in(rt.platform.files,
              openIn(rt, dated, userBackup, OpenMode::readOnly));
    like = infoOf(rt, in.get(), joinPath(dated, userBackup));
  }
  writeUsersCsvInto(rt, dated, "dropped.csv", rt.record.dropped, userBackup,
                    true, like);
  if (rt.record.spared.size() > 0) {
    writeUsersCsvInto(rt, dated, "spared.csv", rt.record.spared, userBackup,
                      false, like);
  }
  writeReportInto(rt, dated, like);
  if (rt.options.compress) {
    compressBackups(rt, dated, backups);
  } else {
    syncArchiveFolders(rt, directory, {dated});
  }
  if (rt.options.keep > 0) {
    pruneArchive(rt, directory, rt.options.keep,
                 dated.substr(dated.rfind('/') + 1));
  }
}

bool isDatedFolderName(const std::string& name, std::string* key) {
  auto digits = [&name](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (name[i] < '0' || name[i] > '9') {
        return false;
      }
    }
    return true;
  };
  if (name.size() < 10 || !digits(0, 4) || name[4] != '-' || !digits(5, 2) ||
      name[7] != '-' || !digits(8, 2)) {
    return false;
  }
  std::string attempt = "1";
  if (name.size() > 10) {
    // -2 to -999, as the folders of one day are numbered.
    std::size_t length = name.size() - 11;
    if (name[10] != '-' || length < 1 || length > 3 || name[11] == '0' ||
        !digits(11, length)) {
      return false;
    }
    attempt = name.substr(11);
  }
  if (attempt == "1" && name.size() > 10) {
    return false;
  }
  // The attempt padded to three digits sorts the folders of a day.
  *key = name.substr(0, 10) + std::string(3 - attempt.size(), '0') + attempt;
  return true;
}

void pruneArchive(Runtime& rt, const std::string& directory, int keep,
                  const std::string& newest) {
  FileSystem& files = rt.platform.files;
  const std::string option = "--keep " + std::to_string(keep);
  statementCheck(rt, at(15));
  std::vector<FolderEntry> entries;
  if (int status = files.listFolder(directory, &entries); status < 0) {
    raiseFor(rt, -status, option + ": cannot list " + directory);
  }
  std::vector<std::pair<std::string, std::string>> dated;  // key, name
  for (const FolderEntry& entry : entries) {
    std::string key;
    // A link is never a folder of ours, whatever it points to.
    if (entry.kind == FileKind::directory &&
        isDatedFolderName(entry.name, &key)) {
      // This run's folder is kept whatever the clock said of the others.
      dated.emplace_back(entry.name == newest ? "~" : key, entry.name);
    }
  }
  if (dated.size() <= static_cast<std::size_t>(keep)) {
    return;
  }
  std::sort(dated.begin(), dated.end());
  dated.resize(dated.size() - static_cast<std::size_t>(keep));
  bool removed = false;
  for (const auto& [key, name] : dated) {
    statementCheck(rt, at(16));
    std::string folder = joinPath(directory, name);
    std::vector<FolderEntry> inside;
    if (int status = files.listFolder(folder, &inside); status < 0) {
      raiseFor(rt, -status, option + ": cannot list " + folder);
    }
    auto odd = std::find_if(inside.begin(), inside.end(), [](const auto& e) {
      return e.kind != FileKind::regular;
    });
    if (odd != inside.end()) {
      rt.record.notes += "velmora-maint: " + option + ": left " + folder +
                         " in place: " + escapedForMessage(odd->name) +
                         " in it is not a regular file\n";
      continue;
    }
    for (const FolderEntry& entry : inside) {
      if (int status = files.removeInFolder(folder, entry.name, false);
          status < 0) {
        raiseFor(rt, -status,
                 option + ": cannot remove " +
                     joinPath(folder, escapedForMessage(entry.name)));
      }
    }
    if (int status = files.removeInFolder(directory, name, true); status < 0) {
      raiseFor(rt, -status, option + ": cannot remove " + folder);
    }
    removed = true;
  }
  if (removed) {
    statementCheck(rt, at(17));
    if (int status = files.syncDirectoryAt(directory); status < 0) {
      raiseFor(rt, -status,
               option + ": cannot put " + directory + " on the disk");
    }
  }
}
