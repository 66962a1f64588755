#include "maintenance/archive/run_archive.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "maintenance/archive/archive.h"
#include "maintenance/archive/run_record.h"
#include "maintenance/common/statements.h"
#include "platform/gzip.h"
#include "services/files/file_errors.h"
#include "services/files/rotation_names.h"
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
  Beside(FileSystem& files, const HeldFolder& folder, std::string name)
      : files_(files), folder_(folder), name_(std::move(name)) {}
  ~Beside() {
    if (made_) {
      files_.removeAt(folder_.handle(), name_, false);
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  void made() { made_ = true; }
  void placed() { made_ = false; }

 private:
  FileSystem& files_;
  const HeldFolder& folder_;
  std::string name_;
  bool made_ = false;
};

int createIn(Runtime& rt, const HeldFolder& folder, const std::string& name) {
  int handle =
      rt.platform.files.openFileAt(folder.handle(), name, OpenMode::createNew);
  if (handle < 0) {
    raiseFor(rt, -handle, "cannot open " + joinPath(folder.path(), name));
  }
  return handle;
}

// Opens the backup `backup` in `folder` for reading, never through a link
// and without waiting on a FIFO: 75 unless the name holds the very file
// moved there, a regular file of the size it had.
int openBackup(Runtime& rt, const HeldFolder& folder,
               const MovedBackup& backup) {
  FileSystem& files = rt.platform.files;
  std::string path = joinPath(folder.path(), backup.name);
  int handle =
      files.openFileAt(folder.handle(), backup.name, OpenMode::readOnly);
  if (handle < 0 && isNoFolder(-handle)) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       path +
                           " is a symbolic link, not the backup the run "
                           "moved there; refusing to read it");
  }
  if (handle < 0) {
    raiseFor(rt, -handle, "cannot open " + path);
  }
  FileInfo info;
  if (int status = files.info(handle, &info); status < 0) {
    files.close(handle);
    raiseFor(rt, -status, "cannot look at " + path);
  }
  if (info.kind != FileKind::regular || !sameFile(info, backup.identity) ||
      info.size != backup.identity.size) {
    files.close(handle);
    raiseFailureSaying(rt, kPathFileAccessError,
                       path + " is no longer the backup the run moved there " +
                           (info.kind == FileKind::regular
                                ? std::string("(another file, or another size)")
                                : std::string("(not a regular file)")) +
                           "; refusing to read it");
  }
  return handle;
}

// Gives a file the run made the owner and mode of `like`, or keeps it the
// run's own and readable by it alone; the umask plays no part.
void giveOwnerAndMode(Runtime& rt, int handle, const FileInfo* like,
                      const std::string& path) {
  FileSystem& files = rt.platform.files;
  // The owner first: a change of owner may clear the mode's special bits.
  if (like != nullptr) {
    if (int status = files.changeOwner(handle, like->owner, like->group);
        status < 0 && !isRefused(-status)) {
      raiseFor(rt, -status, "cannot give " + path + " its owner");
    }
  }
  if (int status =
          files.changeMode(handle, like != nullptr ? like->mode : 0600);
      status < 0) {
    raiseFor(rt, -status, "cannot give " + path + " its mode");
  }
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

void rewind(Runtime& rt, int handle, const std::string& path) {
  if (long long at = rt.platform.files.seek(handle, 0); at < 0) {
    raiseFor(rt, static_cast<int>(-at), "cannot read " + path);
  }
}

void syncFolder(Runtime& rt, const HeldFolder& folder) {
  if (int status = rt.platform.files.sync(folder.handle()); status < 0) {
    raiseFor(rt, -status, "cannot put " + folder.path() + " on the disk");
  }
}

void syncAndClose(Runtime& rt, Handle& handle, const std::string& path) {
  if (int status = rt.platform.files.sync(handle.get()); status < 0) {
    raiseFor(rt, -status, "cannot put " + path + " on the disk");
  }
  if (int status = handle.close(); status < 0) {
    raiseFor(rt, -status, "cannot close " + path);
  }
}

void renameInto(Runtime& rt, const HeldFolder& folder, const std::string& from,
                const std::string& to) {
  int status =
      rt.platform.files.renameAt(folder.handle(), from, folder.handle(), to);
  if (status < 0 && isAlreadyThere(-status)) {
    raiseFailureSaying(rt, kFileAlreadyExists,
                       "cannot rename " + joinPath(folder.path(), from) +
                           " to " + to +
                           ": a file of that name is there; move it away");
  }
  if (status < 0) {
    raiseFor(rt, -status, "cannot rename " + joinPath(folder.path(), from));
  }
}

// A file of the archive written in pieces, at statement 10: beside its
// name first, with the owner and mode of `like`, then put on the disk and
// renamed into place; removed if anything stops it before.
class ArchiveFileOut {
 public:
  ArchiveFileOut(Runtime& rt, const HeldFolder& folder, std::string name,
                 const FileInfo* like)
      : rt_(rt),
        folder_(folder),
        name_(std::move(name)),
        beside_(name_ + kBeside),
        path_(joinPath(folder.path(), beside_)),
        out_(rt.platform.files, createIn(rt, folder, beside_)),
        partial_(rt.platform.files, folder, beside_) {
    partial_.made();
    giveOwnerAndMode(rt, out_.get(), like, path_);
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
  const HeldFolder& folder_;
  std::string name_;
  std::string beside_;
  std::string path_;
  Handle out_;
  Beside partial_;
};

// dropped.csv (with `reasons`) or spared.csv from the noted `users`, with
// the line numbers of their records in the user file's backup (0 without
// one), which is read alongside as far as the last of them.
void writeUsersCsvInto(Runtime& rt, const HeldFolder& folder,
                       const std::string& name, SpooledStream& users,
                       const MovedBackup* userBackup, const FileInfo* like,
                       bool reasons) {
  statementCheck(rt, at(10));
  ArchiveFileOut out(rt, folder, name, like);
  std::string rows(usersCsvHeader(reasons));
  std::optional<Handle> in;
  std::string path =
      userBackup != nullptr ? joinPath(folder.path(), userBackup->name) : "";
  if (userBackup != nullptr && users.size() > 0) {
    statementCheck(rt, at(11));
    in.emplace(rt.platform.files, openBackup(rt, folder, *userBackup));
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
void writeReportInto(Runtime& rt, const HeldFolder& folder,
                     const FileInfo* like) {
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

// Compresses the backup open as `in` into the file open as `out`, which
// has the backup's owner and mode, and puts it on the disk.
void compressOne(Runtime& rt, Handle& in, const std::string& path, Handle& out,
                 const std::string& packedPath) {
  FileSystem& files = rt.platform.files;
  FileInfo info;
  if (int status = files.info(in.get(), &info); status < 0) {
    raiseFor(rt, -status, "cannot look at " + path);
  }
  giveOwnerAndMode(rt, out.get(), &info, packedPath);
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
  if (int status = files.sync(out.get()); status < 0) {
    raiseFor(rt, -status, "cannot put " + packedPath + " on the disk");
  }
}

// True when the copy open as `copy`, restored, gives exactly the bytes of
// the backup open as `original`; both are read from their starts through
// the handles they were written and compressed through.
bool readsBackTheSame(Runtime& rt, Handle& original, const std::string& path,
                      Handle& copy, const std::string& packedPath) {
  rewind(rt, original.get(), path);
  rewind(rt, copy.get(), packedPath);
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

// Names a killed run leaves: the archive's own files beside their names.
bool isPartialName(const std::string& name) {
  constexpr std::size_t kEnding = sizeof kBeside - 1;
  if (name.size() <= kEnding ||
      name.compare(name.size() - kEnding, kEnding, kBeside) != 0) {
    return false;
  }
  std::string base = name.substr(0, name.size() - kEnding);
  if (base == "dropped.csv" || base == "spared.csv" || base == "report.txt") {
    return true;
  }
  std::string upper = upperCaseOf(base);
  for (const RotationPair& pair : kRotationPairs) {
    if (upper == std::string(storedForm(pair.backup)) + ".GZ") {
      return true;
    }
  }
  return false;
}

// The day of a dated folder's name. Its digits need not make a real day:
// such a day still sorts by year, month and day as the name does.
std::chrono::year_month_day dayOf(const std::string& name) {
  return {
      std::chrono::year{std::stoi(name.substr(0, 4))},
      std::chrono::month{static_cast<unsigned>(std::stoi(name.substr(5, 2)))},
      std::chrono::day{static_cast<unsigned>(std::stoi(name.substr(8, 2)))}};
}

}  // namespace

void compressBackups(Runtime& rt, const ArchiveFolder& archive,
                     const HeldFolder& folder,
                     const std::vector<MovedBackup>& backups) {
  FileSystem& files = rt.platform.files;
  for (const MovedBackup& backup : backups) {
    const std::string& name = backup.name;
    std::string packed = name + ".gz";
    std::string beside = packed + kBeside;
    std::string path = joinPath(folder.path(), name);
    std::string packedPath = joinPath(folder.path(), beside);
    checkStillNamed(rt, archive, folder, "--compress of " + name);
    Handle in(files, openBackup(rt, folder, backup));
    Handle out(files, createIn(rt, folder, beside));
    Beside partial(files, folder, beside);
    partial.made();
    compressOne(rt, in, path, out, packedPath);
    if (!readsBackTheSame(rt, in, path, out, packedPath)) {
      // As an access error of the archive would be.
      raiseFailureSaying(
          rt, kPathFileAccessError,
          "--compress: the compressed copy of " + path +
              " did not read back the same; the backup is left as it was");
    }
    if (int status = out.close(); status < 0) {
      raiseFor(rt, -status, "cannot close " + packedPath);
    }
    in.close();
    renameInto(rt, folder, beside, packed);
    partial.placed();
    // The copy is on the disk under its name before the backup goes, and
    // the name goes only while it still holds the backup moved in.
    statementCheck(rt, at(14));
    syncFolder(rt, folder);
    checkStillNamed(rt, archive, folder, "the removal of " + name);
    FileInfo now;
    if (int status = files.infoAt(folder.handle(), name, &now); status < 0) {
      raiseFor(rt, -status, "cannot look at " + path);
    }
    if (!sameFile(now, backup.identity)) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         path +
                             " is no longer the backup the run moved there; "
                             "it was left, beside its compressed copy");
    }
    if (int status = files.removeAt(folder.handle(), name, false); status < 0) {
      raiseFor(rt, -status, "cannot remove " + path);
    }
  }
  syncFolder(rt, folder);
}

void archiveThisRun(Runtime& rt, ArchiveFolder& archive) {
  statementCheck(rt, at(9));
  if (!archive.top.held()) {
    // Missing when the run began, so not held yet: made now.
    archive = openArchive(rt, rt.options.archiveDirectory, true);
  }
  removeLeftPartials(rt, archive);
  std::vector<std::string> backups = backupNames(rt, archive.option);
  std::chrono::year_month_day today = rt.platform.clock.now().date();
  HeldFolder dated = makeDatedFolder(rt, archive, today);
  std::vector<MovedBackup> moved = moveBackupsInto(rt, archive, backups, dated);
  syncArchiveFolders(rt, archive, dated);

  // The record tells of the users in the backups: it gets their owner and
  // mode.
  const MovedBackup* userBackup = nullptr;
  for (const MovedBackup& backup : moved) {
    if (upperCaseOf(backup.name) == storedForm(kUserBackup)) {
      userBackup = &backup;
    }
  }
  FileInfo like;
  const FileInfo* likePointer = nullptr;
  if (!moved.empty()) {
    like = (userBackup != nullptr ? *userBackup : moved.front()).identity;
    like.mode &= 0777;
    likePointer = &like;
  }
  checkStillNamed(rt, archive, dated, "dropped.csv");
  writeUsersCsvInto(rt, dated, "dropped.csv", rt.record.dropped, userBackup,
                    likePointer, true);
  if (rt.record.spared.size() > 0) {
    checkStillNamed(rt, archive, dated, "spared.csv");
    writeUsersCsvInto(rt, dated, "spared.csv", rt.record.spared, userBackup,
                      likePointer, false);
  }
  checkStillNamed(rt, archive, dated, "report.txt");
  writeReportInto(rt, dated, likePointer);
  if (rt.options.compress) {
    compressBackups(rt, archive, dated, moved);
  } else {
    statementCheck(rt, at(6));
    syncFolder(rt, dated);
  }
  if (rt.options.keep > 0) {
    checkStillNamed(rt, archive, dated, "--keep");
    pruneArchive(rt, archive, rt.options.keep, dated, today);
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

void pruneArchive(Runtime& rt, const ArchiveFolder& archive, int keep,
                  const HeldFolder& newest, std::chrono::year_month_day today) {
  FileSystem& files = rt.platform.files;
  const std::string option = "--keep " + std::to_string(keep);
  const std::string& directory = archive.directory;
  const std::uint32_t self = files.effectiveUser();
  statementCheck(rt, at(15));
  // Where another account may rename the folders, a name proves nothing
  // of a folder's day: one of last week's could be given the name of a
  // year ago. The kernel keeps others from renaming the run's folders only
  // in a folder of the run's user that is sticky or that no one else may
  // write.
  constexpr std::uint32_t kWritableByOthers = 0022;
  constexpr std::uint32_t kSticky = 01000;
  const FileInfo& top = archive.top.identity();
  if (top.owner != self ||
      ((top.mode & kWritableByOthers) != 0 && (top.mode & kSticky) == 0)) {
    rt.record.notes += "velmora-maint: " + option +
                       ": nothing was removed: other accounts may rename the "
                       "folders of " +
                       directory +
                       " (make it the run's user's, writable by it alone or "
                       "sticky)\n";
    return;
  }
  std::vector<FolderEntry> entries;
  if (int status = files.listAt(archive.top.handle(), &entries); status < 0) {
    raiseFor(rt, -status, option + ": cannot list " + directory);
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              return a.name < b.name;
            });
  struct Dated {
    std::string key;
    std::string name;
    std::chrono::year_month_day day;
    FileInfo info;
  };
  std::vector<Dated> removable;
  std::vector<std::chrono::year_month_day> days;
  for (const FolderEntry& entry : entries) {
    std::string key;
    // A link is never a folder of ours, whatever it points to.
    if (entry.kind != FileKind::directory ||
        !isDatedFolderName(entry.name, &key)) {
      continue;
    }
    std::string folder = joinPath(directory, entry.name);
    std::chrono::year_month_day day = dayOf(entry.name);
    if (day > today) {
      // A clock set back, or a name planted to outlast every real month.
      rt.record.notes += "velmora-maint: " + option + ": left " + folder +
                         " alone: it is dated after today, so it does not "
                         "count\n";
      continue;
    }
    FileInfo info;
    if (files.infoAt(archive.top.handle(), entry.name, &info) != 0 ||
        info.kind != FileKind::directory) {
      continue;  // gone, or swapped for something else meanwhile
    }
    if (sameFile(info, newest.identity())) {
      days.push_back(day);
      continue;
    }
    if (info.owner != self) {
      rt.record.notes += "velmora-maint: " + option + ": left " + folder +
                         " in place: it belongs to another account (user " +
                         std::to_string(info.owner) + ")\n";
      continue;
    }
    days.push_back(day);
    removable.push_back({key, entry.name, day, info});
  }
  // The most recent days count, each with all of its folders: the reruns
  // of one day never push out an older month.
  std::sort(days.begin(), days.end(), std::greater<>());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  if (days.size() <= static_cast<std::size_t>(keep)) {
    return;
  }
  const std::chrono::year_month_day oldestKept =
      days[static_cast<std::size_t>(keep) - 1];
  std::sort(removable.begin(), removable.end(),
            [](const Dated& a, const Dated& b) { return a.key < b.key; });
  bool removed = false;
  for (const Dated& dated : removable) {
    if (dated.day >= oldestKept) {
      continue;
    }
    statementCheck(rt, at(16));
    std::string folder = joinPath(directory, dated.name);
    int fd = files.openFolderAt(archive.top.handle(), dated.name, false);
    if (fd < 0 && (isNoFolder(-fd) || isMissingFile(-fd))) {
      continue;  // swapped for a link, or gone: never followed
    }
    if (fd < 0) {
      raiseFor(rt, -fd, option + ": cannot list " + folder);
    }
    FileInfo held;
    int looked = files.info(fd, &held);
    HeldFolder inside(files, fd, folder, dated.name, held);
    if (looked < 0) {
      raiseFor(rt, -looked, option + ": cannot list " + folder);
    }
    if (!sameFile(held, dated.info) || held.owner != self) {
      continue;  // not the folder looked at a moment ago
    }
    std::vector<FolderEntry> contents;
    if (int status = files.listAt(inside.handle(), &contents); status < 0) {
      raiseFor(rt, -status, option + ": cannot list " + folder);
    }
    auto odd = std::find_if(
        contents.begin(), contents.end(),
        [](const FolderEntry& e) { return e.kind != FileKind::regular; });
    if (odd != contents.end()) {
      rt.record.notes += "velmora-maint: " + option + ": left " + folder +
                         " in place: " + escapedForMessage(odd->name) +
                         " in it is not a regular file\n";
      continue;
    }
    for (const FolderEntry& entry : contents) {
      if (int status = files.removeAt(inside.handle(), entry.name, false);
          status < 0) {
        raiseFor(rt, -status,
                 option + ": cannot remove " +
                     joinPath(folder, escapedForMessage(entry.name)));
      }
    }
    FileInfo now;
    if (files.infoAt(archive.top.handle(), dated.name, &now) != 0 ||
        !sameFile(now, held)) {
      continue;  // moved away meanwhile: its name holds another now
    }
    if (int status = files.removeAt(archive.top.handle(), dated.name, true);
        status < 0) {
      raiseFor(rt, -status, option + ": cannot remove " + folder);
    }
    removed = true;
  }
  if (removed) {
    statementCheck(rt, at(17));
    if (int status = files.sync(archive.top.handle()); status < 0) {
      raiseFor(rt, -status,
               option + ": cannot put " + directory + " on the disk");
    }
  }
}

void removeLeftPartials(Runtime& rt, const ArchiveFolder& archive) {
  FileSystem& files = rt.platform.files;
  const std::uint32_t self = files.effectiveUser();
  statementCheck(rt, at(18));
  std::vector<FolderEntry> entries;
  if (int status = files.listAt(archive.top.handle(), &entries); status < 0) {
    raiseFor(rt, -status,
             archive.option + ": cannot list " + archive.directory);
  }
  for (const FolderEntry& entry : entries) {
    std::string key;
    if (entry.kind != FileKind::directory ||
        !isDatedFolderName(entry.name, &key)) {
      continue;
    }
    statementCheck(rt, at(18));
    std::string path = joinPath(archive.directory, entry.name);
    int fd = files.openFolderAt(archive.top.handle(), entry.name, false);
    if (fd < 0) {
      continue;  // swapped for a link, or gone: never followed
    }
    FileInfo info;
    int looked = files.info(fd, &info);
    HeldFolder folder(files, fd, path, entry.name, info);
    std::vector<FolderEntry> inside;
    if (looked < 0 || files.listAt(folder.handle(), &inside) < 0) {
      continue;  // what cannot be looked at is left as it is
    }
    bool removed = false;
    for (const FolderEntry& file : inside) {
      if (file.kind != FileKind::regular || !isPartialName(file.name)) {
        continue;
      }
      std::string partial = joinPath(path, file.name);
      if (info.owner != self) {
        rt.record.notes += "velmora-maint: " + archive.option + ": left " +
                           partial +
                           ", a file an interrupted run left half written, "
                           "in a folder of another account (user " +
                           std::to_string(info.owner) + ")\n";
        continue;
      }
      if (int status = files.removeAt(folder.handle(), file.name, false);
          status < 0 && !isMissingFile(-status)) {
        raiseFor(rt, -status, "cannot remove " + partial);
      }
      removed = true;
    }
    if (removed) {
      syncFolder(rt, folder);
    }
  }
}
