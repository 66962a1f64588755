/*
 * Archives the backups through folders held open, so that a path another account changes in the
 * meantime does not redirect the run. The calls build on one another: openArchive walks the given
 * path and fills an ArchiveFolder, makeDatedFolder or makeFolderOfItsOwn makes a folder in its
 * top, moveBackupsInto renames the backups there and records which files they were, and
 * syncArchiveFolders puts the changed folders on the disk. checkStillNamed and openBackup serve
 * the work after the move by comparing names with the recorded identities. The calls after
 * openArchive that use the top need it to be held.
 */
#include "maintenance/archive/archive.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/common/statements.h"
#include "services/files/durable_file.h"
#include "services/files/file_errors.h"
#include "services/files/rotation_names.h"
#include "services/runtime/program.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kArchiveUnit, statement};
}

// Enough for a run every few minutes of one day.
constexpr int kMaxFoldersADay = 999;
// Octal bits for writing by group (0020) and by others (0002). A mode of 0775 has the first set,
// 0755 has neither.
constexpr std::uint32_t kWritableByOthers = 0022;

// One part of a path between slashes, with the path up to its end.
struct PathPart {
  std::string name;
  std::string upTo;
};

// Skips runs of slashes, so /a//b/ gives a with /a, then b with /a//b/. An empty path or a bare /
// gives no parts, and openArchive then stays at the folder it started from.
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
// is never followed. False when missing; `folder` then holds nothing.
bool openPart(Runtime& rt, const ArchiveFolder& archive,
              const HeldFolder& current, const PathPart& part,
              const FileInfo& here, HeldFolder* folder) {
  const std::string what = archive.option + ": cannot look at " + part.upTo;
  FolderFound found = openFolder(rt, current, part.name, false, part.upTo,
                                 part.name, what, folder);
  // Opened and missing are final answers. What remains is a name that holds something other than a
  // folder, perhaps a link.
  if (found != FolderFound::notAFolder) {
    return found == FolderFound::opened;
  }
  FileInfo link;
  std::string target;
  if (!readLink(rt, current, part.name, &link, &target, what)) {
    raiseFailureSaying(rt, kPathNotFound,
                       archive.option + ": " + part.upTo +
                           " is not a directory; name a directory");
  }
  const FileInfo& holder = current.identity();
  // With the holder at mode 0755 the first test is already false and the link's owner does not
  // matter. At 0777 the link is followed if its owner matches one of the three, and refused
  // otherwise.
  if ((holder.mode & kWritableByOthers) != 0 && link.owner != runUser(rt) &&
      link.owner != here.owner && link.owner != holder.owner) {
    raiseFailureSaying(
        rt, kPathFileAccessError,
        archive.option + ": " + part.upTo +
            " is a symbolic link of another account (user " +
            std::to_string(link.owner) +
            ") in a folder that others may write; refusing to follow it "
            "(make the link as the directory's owner, or name the folder "
            "itself)");
  }
  found =
      openFolder(rt, current, target, true, part.upTo, part.name, what, folder);
  if (found == FolderFound::notAFolder) {
    raiseFailureSaying(rt, kPathNotFound,
                       archive.option + ": " + part.upTo +
                           " is not a directory; name a directory");
  }
  // A link that leads nowhere raises here. Returning false would tell openArchive that the name is
  // free, and it would try to make a folder where the link stands.
  if (found == FolderFound::missing) {
    raiseFolderFailure(rt, missingFileError(), what);
  }
  return true;
}

// Holds the folder `name` in `parent` that the run has just made: 75 when
// the name holds another by then (someone else's, or a link).
HeldFolder holdMadeFolder(Runtime& rt, const ArchiveFolder& archive,
                          const HeldFolder& parent, const std::string& name,
                          const std::string& path) {
  const std::string taken = archive.option + ": " + path +
                            " was taken by someone else while the run made "
                            "it; nothing was moved into it";
  HeldFolder folder;
  // The name is opened again without following a link, since makeFolder hands back no handle. A
  // name that is missing by now counts as taken too.
  if (openFolder(rt, parent, name, false, path, name,
                 archive.option + ": cannot open " + path,
                 &folder) != FolderFound::opened) {
    raiseFailureSaying(rt, kPathFileAccessError, taken);
  }
  learnIdentity(rt, folder, archive.option + ": cannot look at " + path);
  const FileInfo& info = folder.identity();
  // Ownership tells the run's own folder from one that another account put under the name after
  // the making.
  if (info.kind != FileKind::directory || info.owner != runUser(rt)) {
    folder = HeldFolder();
    raiseFailureSaying(rt, kPathFileAccessError, taken);
  }
  // The mode asked for, whatever the umask took from it.
  giveFolderMode(rt, folder, archive.folderMode,
                 archive.option + ": cannot give " + path + " its mode");
  return folder;
}

void syncHeld(Runtime& rt, const ArchiveFolder& archive,
              const HeldFolder& folder) {
  syncFolder(rt, folder,
             archive.option + ": cannot put " + folder.path() + " on the disk");
}

}  // namespace

std::string datedFolderName(std::chrono::year_month_day day, int attempt) {
  char name[32];
  std::snprintf(
      name, sizeof name, "%04d-%02u-%02u", static_cast<int>(day.year()),
      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return attempt <= 1 ? name : name + ("-" + std::to_string(attempt));
}

std::vector<std::string> backupNames(Runtime& rt, const std::string& option) {
  std::vector<std::string> names =
      dataDirectoryNames(rt, option + ": cannot list the current directory");
  std::vector<std::string> backups;
  std::copy_if(names.begin(), names.end(), std::back_inserter(backups),
               isRotationBackup);
  std::sort(backups.begin(), backups.end());
  return backups;
}

ArchiveFolder openArchive(Runtime& rt, const std::string& directory,
                          bool make) {
  ArchiveFolder archive;
  archive.option = "--archive " + directory;
  archive.directory = directory;
  // Every check comes before the first change. A folder not made yet will
  // be on the filesystem of the nearest part of its path that exists.
  statementCheck(rt, at(2));
  HeldFolder current = holdDataDirectory(
      rt, archive.option + ": cannot look at the current directory");
  // A copy, because current soon moves on to other folders while here stays the measure for
  // devices and link owners.
  const FileInfo here = current.identity();
  // 0775 becomes 0755 and 02770 becomes 0750: the group keeps reading, loses writing, and the bits
  // above 0777 fall away.
  archive.folderMode = here.mode & 0755;
  if (!directory.empty() && directory[0] == '/') {
    current =
        holdFolderAt(rt, current, "/", archive.option + ": cannot look at /");
  }
  // The device is compared once, at the deepest folder that exists, because an earlier part of the
  // path may well lie on another filesystem: / can differ while /data/old does not.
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
    const std::string lookWhat =
        archive.option + ": cannot look at " + part.upTo;
    HeldFolder next;
    if (openPart(rt, archive, current, part, here, &next)) {
      learnIdentity(rt, next, lookWhat);
      current = std::move(next);
      continue;
    }
    // The first missing part: current is the nearest folder that exists, and nothing has been made
    // so far.
    if (!checked) {
      checkDevice(current);
    }
    if (!make) {
      return archive;
    }
    statementCheck(rt, at(3));
    if (makeFolder(rt, current, part.name, archive.folderMode,
                   archive.option + ": cannot make " + part.upTo)) {
      next = holdMadeFolder(rt, archive, current, part.name, part.upTo);
    } else {
      // Made meanwhile by someone else: an existing folder like any other.
      if (!openPart(rt, archive, current, part, here, &next)) {
        raiseFolderFailure(rt, missingFileError(), lookWhat);
      }
      learnIdentity(rt, next, lookWhat);
    }
    // current gained an entry, so its handle is kept for syncArchiveFolders before next takes its
    // place. For a/b/c with just a present, changed ends as a, a/b and top as a/b/c.
    archive.changed.push_back(std::move(current));
    current = std::move(next);
  }
  // No part was missing, so the device test is still due, on DIR itself.
  if (!checked) {
    checkDevice(current);
  }
  archive.top = std::move(current);
  return archive;
}

HeldFolder makeDatedFolder(Runtime& rt, ArchiveFolder& archive,
                           std::chrono::year_month_day day) {
  statementCheck(rt, at(4));
  // After the highest number of that day, never in a gap left by --keep:
  // the numbers must keep the order in which the folders were made.
  const std::string first = datedFolderName(day, 1);
  int start = 1;
  std::vector<FolderEntry> entries;
  // The listing just chooses where to start. If it fails, start stays 1 and makeFolder finds the
  // taken names one by one.
  if (tryListFolder(rt, archive.top, &entries)) {
    for (const FolderEntry& entry : entries) {
      std::string key;
      if (entry.name.compare(0, first.size(), first) == 0 &&
          isDatedFolderName(entry.name, &key)) {
        // With -2 and -5 present the key of -5 ends in 005, start becomes 6, and the gap at 3
        // stays.
        start = std::max(start, std::stoi(key.substr(first.size())) + 1);
      }
    }
  }
  for (int attempt = start;; ++attempt) {
    std::string name = datedFolderName(day, attempt);
    std::string dated = joinPath(archive.directory, name);
    std::string what = archive.option + ": cannot make " + dated;
    if (makeFolder(rt, archive.top, name, archive.folderMode, what)) {
      return holdMadeFolder(rt, archive, archive.top, name, dated);
    }
    if (attempt >= kMaxFoldersADay) {
      raiseFolderFailure(rt, alreadyThereError(), what);
    }
  }
}

HeldFolder makeFolderOfItsOwn(Runtime& rt, ArchiveFolder& archive,
                              const std::string& base) {
  statementCheck(rt, at(4));
  // Counts from 1 without a listing, so unlike the dated folders it takes the first free number:
  // base, then base-2, base-3.
  for (int attempt = 1;; ++attempt) {
    std::string name =
        attempt == 1 ? base : base + "-" + std::to_string(attempt);
    std::string path = joinPath(archive.directory, name);
    std::string what = archive.option + ": cannot make " + path;
    if (makeFolder(rt, archive.top, name, archive.folderMode, what)) {
      return holdMadeFolder(rt, archive, archive.top, name, path);
    }
    if (attempt >= kMaxFoldersADay) {
      raiseFolderFailure(rt, alreadyThereError(), what);
    }
  }
}

std::vector<MovedBackup> moveBackupsInto(
    Runtime& rt, const ArchiveFolder& archive,
    const std::vector<std::string>& backups, const HeldFolder& dated) {
  const HeldFolder here = dataFolder(rt);
  std::vector<MovedBackup> moved;
  for (const std::string& name : backups) {
    statementCheck(rt, at(5));
    std::string what =
        archive.option + ": cannot move " + name + " into " + dated.path();
    // Taken before the rename, so that openBackup can later compare against the file as it was in
    // the data directory.
    MovedBackup backup{name, entryInfo(rt, here, name, what)};
    if (!renameEntry(rt, here, name, dated, name, what)) {
      raiseFailureSaying(rt, kFileAlreadyExists,
                         what + ": a file of that name is there; move it away");
    }
    moved.push_back(std::move(backup));
  }
  return moved;
}

void syncArchiveFolders(Runtime& rt, const ArchiveFolder& archive,
                        const HeldFolder& dated) {
  // The new entries, then the ones removed here, reach the disk.
  statementCheck(rt, at(6));
  // If the removal reached the disk first and the machine then stopped, a backup could be left
  // without a name.
  syncHeld(rt, archive, dated);
  statementCheck(rt, at(6));
  syncHeld(rt, archive, archive.top);
  for (const HeldFolder& folder : archive.changed) {
    statementCheck(rt, at(6));
    syncHeld(rt, archive, folder);
  }
  statementCheck(rt, at(7));
  syncDataFolder(
      rt, archive.option + ": cannot put the current directory on the disk");
}

void checkStillNamed(Runtime& rt, const ArchiveFolder& archive,
                     const HeldFolder& folder, const std::string& step) {
  FileInfo now;
  bool named = findEntry(rt, archive.top, folder.name(), &now,
                         archive.option + ": cannot look at " + folder.path());
  // Refuses when the name is gone, holds something other than a folder, or holds a different
  // folder than the handle does.
  if (!named || now.kind != FileKind::directory ||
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

HeldFile openBackup(Runtime& rt, const HeldFolder& folder,
                    const MovedBackup& backup) {
  std::string path = joinPath(folder.path(), backup.name);
  HeldFile file;
  if (!openFileIn(rt, folder, backup.name, "cannot open " + path, &file)) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       path +
                           " is a symbolic link, not the backup the run "
                           "moved there; refusing to read it");
  }
  // Asked of the open file, not of its name, so the answers hold for the very data that will be
  // read. The size is compared too, since the same file may have been cut or added to.
  FileInfo info = infoOf(rt, file, "cannot look at " + path);
  if (info.kind != FileKind::regular || !sameFile(info, backup.identity) ||
      info.size != backup.identity.size) {
    file = HeldFile();
    raiseFailureSaying(rt, kPathFileAccessError,
                       path + " is no longer the backup the run moved there " +
                           (info.kind == FileKind::regular
                                ? std::string("(another file, or another size)")
                                : std::string("(not a regular file)")) +
                           "; refusing to read it");
  }
  return file;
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
  // The order counts: the size test keeps the later indexes inside the name. Digits are checked,
  // not the calendar.
  if (name.size() < 10 || !digits(0, 4) || name[4] != '-' || !digits(5, 2) ||
      name[7] != '-' || !digits(8, 2)) {
    return false;
  }
  // A bare date is attempt 1. Padding turns 2027-01-05-12 into 2027-01-05012 and 2027-01-05-2 into
  // 2027-01-05002; unpadded, 12 would sort before 2.
  std::string attempt = "1";
  if (name.size() > 10) {
    // -2 to -999, as the folders of one day are numbered.
    std::size_t length = name.size() - 11;
    // 2027-01-05- has length 0 and is refused before name[11] is looked at; -0 and -02 fail on the
    // leading zero, -1000 on the length.
    if (name[10] != '-' || length < 1 || length > 3 || name[11] == '0' ||
        !digits(11, length)) {
      return false;
    }
    attempt = name.substr(11);
  }
  // datedFolderName writes no -1, so 2027-01-05-1 is not one of the archive's names.
  if (attempt == "1" && name.size() > 10) {
    return false;
  }
  // The attempt padded to three digits sorts the folders of a day.
  *key = name.substr(0, 10) + std::string(3 - attempt.size(), '0') + attempt;
  return true;
}
