/*
 * Moves the rotated backups in the current directory into a folder named after the day they were
 * made. archiveBackups runs the steps in order: list the backups, check or make the archive path,
 * pick the day, make the dated folder, rename the backups into it, sync the folders and, when
 * asked, compress. The steps share no state but the Runtime and pass plain path strings on. A
 * failed file call returns a negative error number, which raiseFor takes negated and turns into a
 * failure carrying the option's text.
 */
#include "maintenance/archive.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "maintenance/run_archive.h"
#include "maintenance/statements.h"
#include "services/files/file_errors.h"
#include "services/runtime/program.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kArchiveUnit, statement};
}

// Enough for a run every few minutes of one day.
constexpr int kMaxFoldersADay = 999;

// The whole name must match, with case ignored: user.tcr counts as a backup, USER.TCR.keep does
// not.
bool isBackupName(const std::string& name) {
  std::string upper = upperCaseOf(name);
  return upper == "USER.TCR" || upper == "SCORE.TCR";
}

// Works on the text alone. Trailing slashes go first, so a/b/ gives a, while a gives . and /a
// gives /. Both . and / are their own parent, which is what ends the climb in prepareArchive.
std::string parentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void raiseFor(Runtime& rt, int error, const std::string& what) {
  raiseFailureSaying(rt, failureFor(FileOperation::archive, error),
                     what + ": " + errorText(error));
}

}  // namespace

std::string joinPath(const std::string& directory, const std::string& name) {
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string datedFolderName(int year, int month, int day, int attempt) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d", year, month, day);
  return attempt <= 1 ? name : name + ("-" + std::to_string(attempt));
}

std::vector<std::string> backupNames(Runtime& rt, const std::string& option) {
  std::vector<std::string> names;
  if (int status = rt.platform.files.list(&names); status < 0) {
    raiseFor(rt, -status, option + ": cannot list the current directory");
  }
  std::vector<std::string> backups;
  std::copy_if(names.begin(), names.end(), std::back_inserter(backups),
               isBackupName);
  std::sort(backups.begin(), backups.end());
  return backups;
}

std::vector<std::string> prepareArchive(Runtime& rt,
                                        const std::string& directory,
                                        bool make) {
  FileSystem& files = rt.platform.files;
  const std::string option = "--archive " + directory;
  // Every check comes before the first change. A folder not made yet will
  // be on the filesystem of the nearest part of its path that exists.
  statementCheck(rt, at(2));
  FileInfo here;
  if (int status = files.pathInfo(".", &here); status < 0) {
    raiseFor(rt, -status, option + ": cannot look at the current directory");
  }
  std::vector<std::string> missing;
  std::string existing = directory;
  FileInfo found;
  int status;
  // Climbs from the full path to the nearest part that exists. With a/b/c given and just a
  // present, missing becomes a/b/c, a/b and existing ends as a. An error other than a missing part
  // also stops the climb and is raised below.
  while ((status = files.pathInfo(existing, &found)) < 0 &&
         isMissingOnPath(-status) && parentOf(existing) != existing) {
    missing.push_back(existing);
    existing = parentOf(existing);
  }
  if (status < 0) {
    raiseFor(rt, -status, option + ": cannot look at " + existing);
  }
  if (found.kind != FileKind::directory) {
    raiseFailureSaying(
        rt, 76,
        option + ": " + existing + " is not a directory; name a directory");
  }
  // The device of the nearest existing folder stands for the folders still to be made in it, so
  // this refusal can come before the first makeDirectory.
  if (found.device != here.device) {
    raiseFailureSaying(
        rt, 74,
        option + ": " + existing +
            " is on another filesystem than the current directory, and a "
            "rename cannot move the backups there; name a folder on the "
            "same filesystem (nothing was moved)");
  }
  std::vector<std::string> changed;
  if (!make) {
    return changed;
  }
  // The climb stored the deepest folder first, so the walk runs backwards to make a/b before
  // a/b/c.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    statementCheck(rt, at(3));
    int made = files.makeDirectory(*it);
    if (made < 0 && !isAlreadyThere(-made)) {
      raiseFor(rt, -made, option + ": cannot make " + *it);
    }
    // Making a/b adds an entry to a, so it is a that must be synced later.
    changed.push_back(parentOf(*it));
  }
  return changed;
}

std::string makeDatedFolder(Runtime& rt, const std::string& directory,
                            const ClockReading& day) {
  const std::string option = "--archive " + directory;
  statementCheck(rt, at(4));
  // After the highest number of that day, never in a gap left by --keep:
  // the numbers must keep the order in which the folders were made.
  const std::string first = datedFolderName(day.year, day.month, day.day, 1);
  int start = 1;
  std::vector<FolderEntry> entries;
  // A listing that fails is not raised: start stays 1 and the loop below finds a free number by
  // trying.
  if (rt.platform.files.listFolder(directory, &entries) == 0) {
    for (const FolderEntry& entry : entries) {
      std::string key;
      if (entry.name.compare(0, first.size(), first) == 0 &&
          isDatedFolderName(entry.name, &key)) {
        start = std::max(start, std::stoi(key.substr(first.size())) + 1);
      }
    }
  }
  for (int attempt = start;; ++attempt) {
    std::string dated = joinPath(
        directory, datedFolderName(day.year, day.month, day.day, attempt));
    int made = rt.platform.files.makeDirectory(dated);
    if (made == 0) {
      return dated;
    }
    // A taken name leads to the next number. Other errors raise at once, and so does a taken name
    // from 999 on, which keeps the loop from running without end.
    if (!isAlreadyThere(-made) || attempt >= kMaxFoldersADay) {
      raiseFor(rt, -made, option + ": cannot make " + dated);
    }
  }
}

void moveBackupsInto(Runtime& rt, const std::string& directory,
                     const std::vector<std::string>& backups,
                     const std::string& dated) {
  const std::string option = "--archive " + directory;
  // The first failure ends the loop, and the backups renamed before it stay in the dated folder.
  for (const std::string& name : backups) {
    statementCheck(rt, at(5));
    int moved = rt.platform.files.moveInto(name, dated);
    if (moved < 0 && isAlreadyThere(-moved)) {
      raiseFailureSaying(rt, 58,
                         option + ": cannot move " + name + " into " + dated +
                             ": a file of that name is there; move it away");
    }
    if (moved < 0) {
      raiseFor(rt, -moved, option + ": cannot move " + name + " into " + dated);
    }
  }
}

void syncArchiveFolders(Runtime& rt, const std::string& directory,
                        const std::vector<std::string>& folders) {
  const std::string option = "--archive " + directory;
  for (const std::string& folder : folders) {
    statementCheck(rt, at(6));
    if (int synced = rt.platform.files.syncDirectoryAt(folder); synced < 0) {
      raiseFor(rt, -synced, option + ": cannot put " + folder + " on the disk");
    }
  }
  // The current directory lost the entries, so it is synced after the folders that gained them.
  // That order favours a backup being named in both places over one named in neither.
  statementCheck(rt, at(7));
  if (int synced = rt.platform.files.syncDirectory(); synced < 0) {
    raiseFor(rt, -synced,
             option + ": cannot put the current directory on the disk");
  }
}

void archiveBackups(Runtime& rt, const std::string& directory) {
  const std::string option = "--archive " + directory;
  statementCheck(rt, at(1));
  std::vector<std::string> backups = backupNames(rt, option);
  if (backups.empty()) {
    // Checked on every run all the same: a folder on another filesystem
    // must show on the first run, before this run's own backups would be
    // moved there, not in the month the first backups are.
    prepareArchive(rt, directory, false);
    return;
  }
  std::vector<std::string> changed = prepareArchive(rt, directory, true);
  // Named after the day the backups were made (a rename that made them
  // changed them last), not after the run that moves them.
  std::int64_t made = 0;
  // Picks the earliest change time; 0 means none found yet. A backup that lookUp fails on is
  // passed over here.
  for (const std::string& name : backups) {
    FileInfo info;
    if (rt.platform.files.lookUp(name, false, &info) == 0 &&
        (made == 0 || info.changedNs < made)) {
      made = info.changedNs;
    }
  }
  // Nanoseconds become whole seconds, so 1800000000500000000 gives 1800000000. With no time found,
  // the clock's present day is used.
  ClockReading day = made > 0 ? rt.platform.clock.localTimeOf(made / 1000000000)
                              : rt.platform.clock.now();
  std::string dated = makeDatedFolder(rt, directory, day);
  moveBackupsInto(rt, directory, backups, dated);
  // The new entries, then the ones removed here, reach the disk.
  changed.insert(changed.begin(), {dated, directory});
  // With a/b made from nothing, changed is now the dated folder, a/b, . and a.
  syncArchiveFolders(rt, directory, changed);
  if (rt.options.compress) {
    compressBackups(rt, dated, backups);
  }
}
