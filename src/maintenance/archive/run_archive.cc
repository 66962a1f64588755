#include "maintenance/archive/run_archive.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "maintenance/archive/archive.h"
#include "maintenance/archive/compress_backups.h"
#include "maintenance/archive/run_record.h"
#include "maintenance/common/statements.h"
#include "services/files/durable_file.h"
#include "services/files/held_folder.h"
#include "services/files/rotation_names.h"
#include "services/runtime/program.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kArchiveUnit, statement};
}

constexpr std::size_t kPiece = std::size_t{1} << 20;

// A file of the archive written in pieces, at statement 10: unfinished
// (NAME.new) first, with the owner and mode of `like`, then put on the disk and
// renamed into place; removed if anything stops it before.
class ArchiveFileOut {
 public:
  ArchiveFileOut(Runtime& rt, const HeldFolder& folder, std::string name,
                 const FileInfo* like)
      : rt_(rt), out_(rt, folder, std::move(name)) {
    giveOwnerAndMode(rt, out_.file(), like, out_.path());
  }

  void write(std::string_view bytes) {
    rt_.position = at(10);
    writeWhole(rt_, out_.file(), bytes, out_.path());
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
    out_.place();
  }

 private:
  Runtime& rt_;
  UnfinishedFile out_;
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
  std::optional<HeldFile> in;
  std::string path =
      userBackup != nullptr ? joinPath(folder.path(), userBackup->name) : "";
  if (userBackup != nullptr && users.size() > 0) {
    statementCheck(rt, at(11));
    in.emplace(openBackup(rt, folder, *userBackup));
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
      if (!readPiece(rt, *in, piece, "cannot read " + path)) {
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

// Names a killed run leaves: the archive's own unfinished files.
bool isPartialName(const std::string& name) {
  constexpr std::size_t kEnding = kUnfinishedEnding.size();
  if (name.size() <= kEnding ||
      name.compare(name.size() - kEnding, kEnding, kUnfinishedEnding) != 0) {
    return false;
  }
  std::string base = name.substr(0, name.size() - kEnding);
  if (base == "dropped.csv" || base == "spared.csv" || base == "report.txt" ||
      base == "manifest.txt") {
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
    if (lookAtStored(rt, name, &info) && (made == 0 || info.changedNs < made)) {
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
  if (!rt.record.madeLive.empty()) {
    // What --undo checks the live files against.
    checkStillNamed(rt, archive, dated, "manifest.txt");
    statementCheck(rt, at(10));
    ArchiveFileOut out(rt, dated, "manifest.txt", likePointer);
    out.write(rt.record.madeLive);
    out.place();
  }
  if (rt.options.compress) {
    compressBackups(rt, archive, dated, moved);
  } else {
    statementCheck(rt, at(6));
    syncFolder(rt, dated, "cannot put " + dated.path() + " on the disk");
  }
  if (rt.options.keep > 0) {
    checkStillNamed(rt, archive, dated, "--keep");
    pruneArchive(rt, archive, rt.options.keep, dated, today);
  }
}

void pruneArchive(Runtime& rt, const ArchiveFolder& archive, int keep,
                  const HeldFolder& newest, std::chrono::year_month_day today) {
  const std::string option = "--keep " + std::to_string(keep);
  const std::string& directory = archive.directory;
  const std::uint32_t self = runUser(rt);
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
  std::vector<FolderEntry> entries =
      listFolder(rt, archive.top, option + ": cannot list " + directory);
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
    if (!tryEntryInfo(rt, archive.top, entry.name, &info) ||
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
    const std::string listWhat = option + ": cannot list " + folder;
    HeldFolder inside;
    if (openFolder(rt, archive.top, dated.name, false, folder, dated.name,
                   listWhat, &inside) != FolderFound::opened) {
      continue;  // swapped for a link, or gone: never followed
    }
    learnIdentity(rt, inside, listWhat);
    const FileInfo& held = inside.identity();
    if (!sameFile(held, dated.info) || held.owner != self) {
      continue;  // not the folder looked at a moment ago
    }
    std::vector<FolderEntry> contents = listFolder(rt, inside, listWhat);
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
      removeEntry(rt, inside, entry.name, false,
                  option + ": cannot remove " +
                      joinPath(folder, escapedForMessage(entry.name)));
    }
    FileInfo now;
    if (!tryEntryInfo(rt, archive.top, dated.name, &now) ||
        !sameFile(now, held)) {
      continue;  // moved away meanwhile: its name holds another now
    }
    removeEntry(rt, archive.top, dated.name, true,
                option + ": cannot remove " + folder);
    removed = true;
  }
  if (removed) {
    statementCheck(rt, at(17));
    syncFolder(rt, archive.top,
               option + ": cannot put " + directory + " on the disk");
  }
}

void removeLeftPartials(Runtime& rt, const ArchiveFolder& archive) {
  const std::uint32_t self = runUser(rt);
  statementCheck(rt, at(18));
  std::vector<FolderEntry> entries = listFolder(
      rt, archive.top, archive.option + ": cannot list " + archive.directory);
  for (const FolderEntry& entry : entries) {
    std::string key;
    if (entry.kind != FileKind::directory ||
        !isDatedFolderName(entry.name, &key)) {
      continue;
    }
    statementCheck(rt, at(18));
    std::string path = joinPath(archive.directory, entry.name);
    HeldFolder folder;
    if (!tryOpenFolder(rt, archive.top, entry.name, path, &folder)) {
      continue;  // swapped for a link, or gone: never followed
    }
    std::vector<FolderEntry> inside;
    if (!lookAtHeldFolder(rt, folder) || !tryListFolder(rt, folder, &inside)) {
      continue;  // what cannot be looked at is left as it is
    }
    const FileInfo& info = folder.identity();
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
      removeEntryIfThere(rt, folder, file.name, "cannot remove " + partial);
      removed = true;
    }
    if (removed) {
      syncFolder(rt, folder, "cannot put " + path + " on the disk");
    }
  }
}
