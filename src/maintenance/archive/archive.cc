#include "maintenance/archive/archive.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/archive/run_archive.h"
#include "maintenance/common/statements.h"
#include "services/files/file_errors.h"
#include "services/files/rotation_names.h"
#include "services/runtime/program.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kArchiveUnit, statement};
}

// Enough for a run every few minutes of one day.
constexpr int kMaxFoldersADay = 999;
constexpr std::uint32_t kWritableByOthers = 0022;

[[noreturn]] void raiseFor(Runtime& rt, int error, const std::string& what) {
  raiseFailureSaying(rt, failureFor(FileOperation::archive, error),
                     what + ": " + errorText(error));
}

// One part of a path between slashes, with the path up to its end.
struct PathPart {
  std::string name;
  std::string upTo;
};

std::vector<PathPart> partsOf(const std::string& path) {
  std::vector<PathPart> parts;
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = std::min(path.find('/', i), path.size());
    parts.push_back({path.substr(i, end - i), path.substr(0, end)});
    i = end;
  }
  if (!parts.empty()) {
    parts.back().upTo = path;  // as given, a trailing slash and all
  }
  return parts;
}

// The folder `part` in `current`, opened without following a link, or
// through a link only as the live files follow one: it belongs to the
// run's user, to the data directory's owner or to the owner of the folder
// that holds it, or that folder may be written by its owner alone. The
// link is read from the link itself, so that a link swapped in meanwhile
// is never followed. -ENOENT when missing.
int openPart(Runtime& rt, const ArchiveFolder& archive,
             const HeldFolder& current, const PathPart& part,
             const FileInfo& here) {
  FileSystem& files = rt.platform.files;
  int fd = files.openFolderAt(current.handle(), part.name, false);
  if (fd >= 0 || isMissingFile(-fd)) {
    return fd;
  }
  if (!isNoFolder(-fd)) {
    raiseFor(rt, -fd, archive.option + ": cannot look at " + part.upTo);
  }
  FileInfo link;
  std::string target;
  int read = files.readLinkAt(current.handle(), part.name, &link, &target);
  if (read < 0 && isNoLink(-read)) {
    raiseFailureSaying(rt, kPathNotFound,
                       archive.option + ": " + part.upTo +
                           " is not a directory; name a directory");
  }
  if (read < 0) {
    raiseFor(rt, -read, archive.option + ": cannot look at " + part.upTo);
  }
  const FileInfo& holder = current.identity();
  if ((holder.mode & kWritableByOthers) != 0 &&
      link.owner != files.effectiveUser() && link.owner != here.owner &&
      link.owner != holder.owner) {
    raiseFailureSaying(
        rt, kPathFileAccessError,
        archive.option + ": " + part.upTo +
            " is a symbolic link of another account (user " +
            std::to_string(link.owner) +
            ") in a folder that others may write; refusing to follow it "
            "(make the link as the directory's owner, or name the folder "
            "itself)");
  }
  fd = files.openFolderAt(current.handle(), target, true);
  if (fd < 0 && isNoFolder(-fd)) {
    raiseFailureSaying(rt, kPathNotFound,
                       archive.option + ": " + part.upTo +
                           " is not a directory; name a directory");
  }
  if (fd < 0) {
    raiseFor(rt, -fd, archive.option + ": cannot look at " + part.upTo);
  }
  return fd;
}

FileInfo infoOf(Runtime& rt, const ArchiveFolder& archive, int handle,
                const std::string& path) {
  FileInfo info;
  if (int status = rt.platform.files.info(handle, &info); status < 0) {
    rt.platform.files.close(handle);
    raiseFor(rt, -status, archive.option + ": cannot look at " + path);
  }
  return info;
}

// Holds the folder `name` in `parent` that the run has just made: 75 when
// the name holds another by then (someone else's, or a link).
HeldFolder holdMadeFolder(Runtime& rt, const ArchiveFolder& archive,
                          const HeldFolder& parent, const std::string& name,
                          const std::string& path) {
  FileSystem& files = rt.platform.files;
  int fd = files.openFolderAt(parent.handle(), name, false);
  if (fd < 0 && (isNoFolder(-fd) || isMissingFile(-fd))) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       archive.option + ": " + path +
                           " was taken by someone else while the run made "
                           "it; nothing was moved into it");
  }
  if (fd < 0) {
    raiseFor(rt, -fd, archive.option + ": cannot open " + path);
  }
  FileInfo info = infoOf(rt, archive, fd, path);
  if (info.kind != FileKind::directory || info.owner != files.effectiveUser()) {
    files.close(fd);
    raiseFailureSaying(rt, kPathFileAccessError,
                       archive.option + ": " + path +
                           " was taken by someone else while the run made "
                           "it; nothing was moved into it");
  }
  // The mode asked for, whatever the umask took from it.
  if (int status = files.changeMode(fd, archive.folderMode); status < 0) {
    files.close(fd);
    raiseFor(rt, -status,
             archive.option + ": cannot give " + path + " its mode");
  }
  info.mode = archive.folderMode;
  return HeldFolder(files, fd, path, name, info);
}

void syncHeld(Runtime& rt, const ArchiveFolder& archive,
              const HeldFolder& folder) {
  FileSystem& files = rt.platform.files;
  int synced = folder.handle() == kDataFolder ? files.syncDirectory()
                                              : files.sync(folder.handle());
  if (synced < 0) {
    raiseFor(rt, -synced,
             archive.option + ": cannot put " + folder.path() + " on the disk");
  }
}

}  // namespace

HeldFolder::HeldFolder(FileSystem& files, int handle, std::string path,
                       std::string name, const FileInfo& identity)
    : files_(&files),
      handle_(handle),
      path_(std::move(path)),
      name_(std::move(name)),
      identity_(identity) {}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : files_(std::exchange(other.files_, nullptr)),
      handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      identity_(other.identity_) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    release();
    files_ = std::exchange(other.files_, nullptr);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    identity_ = other.identity_;
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  release();
}

void HeldFolder::release() {
  if (files_ != nullptr && handle_ >= 0) {
    files_->close(handle_);
  }
  files_ = nullptr;
  handle_ = -1;
}

bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string datedFolderName(std::chrono::year_month_day day, int attempt) {
  char name[32];
  std::snprintf(
      name, sizeof name, "%04d-%02u-%02u", static_cast<int>(day.year()),
      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return attempt <= 1 ? name : name + ("-" + std::to_string(attempt));
}

std::vector<std::string> backupNames(Runtime& rt, const std::string& option) {
  std::vector<std::string> names;
  if (int status = rt.platform.files.list(&names); status < 0) {
    raiseFor(rt, -status, option + ": cannot list the current directory");
  }
  std::vector<std::string> backups;
  std::copy_if(names.begin(), names.end(), std::back_inserter(backups),
               isRotationBackup);
  std::sort(backups.begin(), backups.end());
  return backups;
}

ArchiveFolder openArchive(Runtime& rt, const std::string& directory,
                          bool make) {
  FileSystem& files = rt.platform.files;
  ArchiveFolder archive;
  archive.option = "--archive " + directory;
  archive.directory = directory;
  // Every check comes before the first change. A folder not made yet will
  // be on the filesystem of the nearest part of its path that exists.
  statementCheck(rt, at(2));
  FileInfo here;
  if (int status = files.pathInfo(".", &here); status < 0) {
    raiseFor(rt, -status,
             archive.option + ": cannot look at the current directory");
  }
  archive.folderMode = here.mode & 0755;
  HeldFolder current(files, kDataFolder, ".", ".", here);
  if (!directory.empty() && directory[0] == '/') {
    int fd = files.openFolderAt(kDataFolder, "/", true);
    if (fd < 0) {
      raiseFor(rt, -fd, archive.option + ": cannot look at /");
    }
    current = HeldFolder(files, fd, "/", "/", infoOf(rt, archive, fd, "/"));
  }
  bool checked = false;
  auto checkDevice = [&](const HeldFolder& existing) {
    checked = true;
    if (existing.identity().device != here.device) {
      raiseFailureSaying(
          rt, kRenameAcrossDisks,
          archive.option + ": " + existing.path() +
              " is on another filesystem than the current directory, and a "
              "rename cannot move the backups there; name a folder on the "
              "same filesystem (nothing was moved)");
    }
  };
  for (const PathPart& part : partsOf(directory)) {
    int fd = openPart(rt, archive, current, part, here);
    if (fd >= 0) {
      current = HeldFolder(files, fd, part.upTo, part.name,
                           infoOf(rt, archive, fd, part.upTo));
      continue;
    }
    if (!checked) {
      checkDevice(current);
    }
    if (!make) {
      return archive;
    }
    statementCheck(rt, at(3));
    int made =
        files.makeFolderAt(current.handle(), part.name, archive.folderMode);
    if (made < 0 && !isAlreadyThere(-made)) {
      raiseFor(rt, -made, archive.option + ": cannot make " + part.upTo);
    }
    HeldFolder next;
    if (made == 0) {
      next = holdMadeFolder(rt, archive, current, part.name, part.upTo);
    } else {
      // Made meanwhile by someone else: an existing folder like any other.
      fd = openPart(rt, archive, current, part, here);
      if (fd < 0) {
        raiseFor(rt, -fd, archive.option + ": cannot look at " + part.upTo);
      }
      next = HeldFolder(files, fd, part.upTo, part.name,
                        infoOf(rt, archive, fd, part.upTo));
    }
    archive.changed.push_back(std::move(current));
    current = std::move(next);
  }
  if (!checked) {
    checkDevice(current);
  }
  archive.top = std::move(current);
  return archive;
}

HeldFolder makeDatedFolder(Runtime& rt, ArchiveFolder& archive,
                           std::chrono::year_month_day day) {
  FileSystem& files = rt.platform.files;
  statementCheck(rt, at(4));
  // After the highest number of that day, never in a gap left by --keep:
  // the numbers must keep the order in which the folders were made.
  const std::string first = datedFolderName(day, 1);
  int start = 1;
  std::vector<FolderEntry> entries;
  if (files.listAt(archive.top.handle(), &entries) == 0) {
    for (const FolderEntry& entry : entries) {
      std::string key;
      if (entry.name.compare(0, first.size(), first) == 0 &&
          isDatedFolderName(entry.name, &key)) {
        start = std::max(start, std::stoi(key.substr(first.size())) + 1);
      }
    }
  }
  for (int attempt = start;; ++attempt) {
    std::string name = datedFolderName(day, attempt);
    std::string dated = joinPath(archive.directory, name);
    int made =
        files.makeFolderAt(archive.top.handle(), name, archive.folderMode);
    if (made == 0) {
      return holdMadeFolder(rt, archive, archive.top, name, dated);
    }
    if (!isAlreadyThere(-made) || attempt >= kMaxFoldersADay) {
      raiseFor(rt, -made, archive.option + ": cannot make " + dated);
    }
  }
}

std::vector<MovedBackup> moveBackupsInto(
    Runtime& rt, const ArchiveFolder& archive,
    const std::vector<std::string>& backups, const HeldFolder& dated) {
  FileSystem& files = rt.platform.files;
  std::vector<MovedBackup> moved;
  for (const std::string& name : backups) {
    statementCheck(rt, at(5));
    std::string what =
        archive.option + ": cannot move " + name + " into " + dated.path();
    MovedBackup backup{name, {}};
    if (int looked = files.infoAt(kDataFolder, name, &backup.identity);
        looked < 0) {
      raiseFor(rt, -looked, what);
    }
    int status = files.renameAt(kDataFolder, name, dated.handle(), name);
    if (status < 0 && isAlreadyThere(-status)) {
      raiseFailureSaying(rt, kFileAlreadyExists,
                         what + ": a file of that name is there; move it away");
    }
    if (status < 0) {
      raiseFor(rt, -status, what);
    }
    moved.push_back(std::move(backup));
  }
  return moved;
}

void syncArchiveFolders(Runtime& rt, const ArchiveFolder& archive,
                        const HeldFolder& dated) {
  // The new entries, then the ones removed here, reach the disk.
  statementCheck(rt, at(6));
  syncHeld(rt, archive, dated);
  statementCheck(rt, at(6));
  syncHeld(rt, archive, archive.top);
  for (const HeldFolder& folder : archive.changed) {
    statementCheck(rt, at(6));
    syncHeld(rt, archive, folder);
  }
  statementCheck(rt, at(7));
  if (int synced = rt.platform.files.syncDirectory(); synced < 0) {
    raiseFor(rt, -synced,
             archive.option + ": cannot put the current directory on the disk");
  }
}

void checkStillNamed(Runtime& rt, const ArchiveFolder& archive,
                     const HeldFolder& folder, const std::string& step) {
  FileInfo now;
  int looked =
      rt.platform.files.infoAt(archive.top.handle(), folder.name(), &now);
  if (looked < 0 && !isMissingFile(-looked)) {
    raiseFor(rt, -looked, archive.option + ": cannot look at " + folder.path());
  }
  if (looked < 0 || now.kind != FileKind::directory ||
      !sameFile(now, folder.identity())) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       archive.option + ": " + folder.path() +
                           " is no longer the folder the run made (another "
                           "account moved or swapped it); " +
                           step +
                           " was not done, and every backup is whole where "
                           "it is");
  }
}

ArchiveFolder archiveBackups(Runtime& rt, const std::string& directory) {
  const std::string option = "--archive " + directory;
  statementCheck(rt, at(1));
  std::vector<std::string> backups = backupNames(rt, option);
  if (backups.empty()) {
    // Checked on every run all the same: a folder on another filesystem
    // must show on the first run, before this run's own backups would be
    // moved there, not in the month the first backups are.
    return openArchive(rt, directory, false);
  }
  ArchiveFolder archive = openArchive(rt, directory, true);
  // Named after the day the backups were made (a rename that made them
  // changed them last), not after the run that moves them.
  std::int64_t made = 0;
  for (const std::string& name : backups) {
    FileInfo info;
    if (rt.platform.files.lookUp(name, false, &info) == 0 &&
        (made == 0 || info.changedNs < made)) {
      made = info.changedNs;
    }
  }
  ClockReading when =
      made > 0 ? rt.platform.clock.localTimeOf(
                     std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::nanoseconds{made})
                         .count())
               : rt.platform.clock.now();
  HeldFolder dated = makeDatedFolder(rt, archive, when.date());
  std::vector<MovedBackup> moved = moveBackupsInto(rt, archive, backups, dated);
  syncArchiveFolders(rt, archive, dated);
  if (rt.options.compress) {
    compressBackups(rt, archive, dated, moved);
  }
  return archive;
}
