/*
 * Finishes or undoes a replacement that its journal shows was cut short. It first finds the four
 * files by device and inode, and refuses before touching anything when a name holds an unknown
 * file or an original cannot be found. If the folder is the recorded one and both new files match
 * the journal, the remaining renames are carried out; otherwise the originals go back live and the
 * new files are put aside. Either way the journal is removed after the directories are synced,
 * while a dry run changes nothing.
 */
#include "maintenance/rotation/replacement_recovery.h"

#include <array>
#include <optional>

#include "maintenance/archive/archive.h"
#include "maintenance/common/statements.h"
#include "maintenance/rotation/recovery_steps.h"
#include "maintenance/rotation/rotation_journal.h"
#include "services/files/durable_file.h"
#include "services/files/file_ops.h"
#include "services/files/held_folder.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/runtime/runtime.h"

namespace {

void at(Runtime& rt, std::uint16_t statement) {
  rt.position = {kRecoveryUnit, statement};
}

// Where one of the journal's four files is now.
struct Place {
  bool found = false;
  bool inFolder = false;  ///< an original moved into the folder
  // For an original this goes with inFolder; for a new file it means that it already has the live
  // name.
  bool done = false;      ///< its step is done
  std::string name;       ///< its name where it is
  FileInfo entry;
};

// Size and content are left out: a new file altered in place is still recognised here, and
// bytesMatch decides later whether it may go live.
bool isFile(const FileInfo& entry, const JournalFile& file) {
  return entry.device == file.device && entry.inode == file.inode;
}

// The text says that nothing was touched, so it fits only failures raised before the first rename.
std::string refusal(const std::string& stored, const std::string& what) {
  return what +
         "; nothing was touched; look at it, and run 'velmora-maint "
         "--recover' again once it is put right, or finish the replacement "
         "by hand as " +
         stored + " says";
}

}  // namespace

std::string interruptedReplacementText(const RotationJournal& journal) {
  return "the last replacement of the live files (a restore or an undo) was "
         "interrupted; the files from before go into " +
         joinPath(journal.folder.archive, journal.folder.name);
}

// `stored` is the journal's name for use in messages. A rollback ends by raising even when it went
// well, so a plain return means finished or, in a dry run, that it would be.
void recoverReplacement(Runtime& rt, bool dryRun, const std::string& stored,
                        const RotationJournal& journal) {
  at(rt, 10);
  const JournalFolder& recorded = journal.folder;
  const std::string path = joinPath(recorded.archive, recorded.name);
  ArchiveFolder archive = openArchive(rt, recorded.archive, false);
  HeldFolder folder;
  bool folderHeld = false;
  if (archive.top.held() &&
      openFolder(rt, archive.top, recorded.name, false, path, recorded.name,
                 "cannot open " + path, &folder) == FolderFound::opened &&
      lookAtHeldFolder(rt, folder)) {
    // An absent folder, or another one under the same name, is no failure yet: it rules out
    // finishing, and an original that is not live then counts as lost.
    folderHeld = folder.identity().kind == FileKind::directory &&
                 folder.identity().device == recorded.device &&
                 folder.identity().inode == recorded.inode;
  }

  // Where each file is, by its identity; a live or new name that holds a
  // file the journal does not know stops everything.
  at(rt, 11);
  std::array<Place, kRotationRenames.size()> places;
  for (std::size_t p = 0; p < kRotationPairs.size(); ++p) {
    const RotationPair& pair = kRotationPairs[p];
    // Steps come in pairs, original then new file: the user pair is at 0 and 1, the score pair at
    // 2 and 3.
    const JournalFile& before = journal.steps[2 * p].file;
    const JournalFile& made = journal.steps[2 * p + 1].file;
    Place& original = places[2 * p];
    Place& fresh = places[2 * p + 1];
    for (RotationFile file : {pair.live, pair.fresh}) {
      std::string name = findStoredName(rt, storedForm(file));
      if (name.empty()) {
        continue;
      }
      FileInfo entry = storedEntry(rt, name);
      bool isNew = isFile(entry, made) && entry.kind == FileKind::regular;
      if (file == pair.live && isFile(entry, before)) {
        original = {true, false, false, name, entry};
      } else if (isNew && !fresh.found) {
        fresh = {true, false, file == pair.live, name, entry};
      } else {
        raiseFailureSaying(
            rt, kPathFileAccessError,
            refusal(stored, name +
                                " is not one of the files of the "
                                "interrupted replacement that " +
                                stored + " records"));
      }
    }
    FileInfo entry;
    const std::string& backup = journal.steps[2 * p].to;
    if (!original.found && folderHeld &&
        tryEntryInfo(rt, folder, backup, &entry) && isFile(entry, before)) {
      original = {true, true, true, backup, entry};
    }
  }
  // Both originals must be at hand, since a rollback needs them; a missing new file is let through
  // and leads to the rollback.
  for (std::size_t f : {0u, 2u}) {
    if (!places[f].found) {
      raiseFailureSaying(
          rt, kPathFileAccessError,
          refusal(stored, "the " + std::string(f == 0 ? "user" : "score") +
                              " file from before the replacement that " +
                              stored + " records is neither under " +
                              journal.steps[f].from + " nor in " + path +
                              (folderHeld ? ""
                                          : " (which is not the folder it "
                                            "records)")));
    }
  }
  at(rt, 12);
  // Matching new files are not enough without the recorded folder, as the originals would have
  // nowhere to go.
  bool allMatch = folderHeld;
  std::array<bool, kRotationRenames.size()> matches{};
  for (std::size_t f : {1u, 3u}) {
    matches[f] = places[f].found &&
                 bytesMatch(rt, places[f].name, journal.steps[f].file);
    allMatch = allMatch && matches[f];
  }
  const HeldFolder here = dataFolder(rt);
  // Unlike renameSaying this goes between two held folders. A taken name raises with the journal
  // still there, so recovery can be run again.
  auto move = [&](const HeldFolder& fromFolder, const std::string& name,
                  const HeldFolder& toFolder, const std::string& to,
                  const std::string& shown) {
    if (dryRun) {
      sayLine(rt, "would move " + shown);
      return;
    }
    std::string what = "cannot move " + shown;
    if (!renameEntry(rt, fromFolder, name, toFolder, to, what)) {
      raiseFailureSaying(rt, kFileAlreadyExists, what + ": the name is taken");
    }
    forgetListing(rt);
    sayLine(rt, "moved " + shown);
  };

  if (allMatch) {
    at(rt, 13);
    FileInfo directory = currentDirectoryInfo(rt);
    // Both owners are checked before the first rename. The original's owner counts too: for the
    // score file, 3 is compared with 2. A file already live is skipped.
    for (std::size_t f : {1u, 3u}) {
      if (!places[f].done && !trustedOwner(rt, directory, places[f].entry.owner,
                                           places[f - 1].entry.owner)) {
        raiseFailureSaying(
            rt, kPathFileAccessError,
            refusal(stored, places[f].name +
                                " belongs to another account (user " +
                                std::to_string(places[f].entry.owner) + ")"));
      }
    }
    // After a kill between the first and second rename, 0 is done and skipped, and the work
    // resumes with USER.VLM to USER.SUC.
    for (std::size_t f = 0; f < kRotationRenames.size(); ++f) {
      const JournalStep& step = journal.steps[f];
      if (places[f].done) {
        continue;
      }
      if (step.intoFolder) {
        move(here, places[f].name, folder, step.to,
             places[f].name + " to " + joinPath(path, step.to));
      } else {
        renameSaying(rt, dryRun, places[f].name, step.to);
      }
    }
    for (const std::string& name : journal.placed) {
      std::string unfinished = name + std::string(kUnfinishedEnding);
      FileInfo entry;
      // An unfinished name that is gone is taken as already put in place.
      if (tryEntryInfo(rt, folder, unfinished, &entry)) {
        move(folder, unfinished, folder, name,
             joinPath(path, unfinished) + " to " + name);
      }
    }
    if (dryRun) {
      sayLine(rt, "would remove " + stored +
                      "; the replacement would be "
                      "finished");
      return;
    }
    syncFolder(rt, folder, "cannot put " + path + " on the disk");
    syncDirectory(rt);
    removeJournal(rt);
    sayLine(rt,
            "the interrupted replacement is finished: USER.SUC and "
            "SCORE.SUC are the new files, the files from before are in " +
                path);
    return;
  }

  // A new file is not what was written (or the folder is not the one the
  // journal records): the files from before go back live, the new ones
  // aside.
  at(rt, 14);
  std::string said;
  // After a kill in this loop the next run comes back here: a new file already put aside is no
  // longer found, so not all match.
  for (std::size_t p = 0; p < kRotationPairs.size(); ++p) {
    const RotationPair& pair = kRotationPairs[p];
    const Place& original = places[2 * p];
    const Place& made = places[2 * p + 1];
    const char* fresh = storedForm(pair.fresh);
    bool matched = matches[2 * p + 1];
    if (made.found) {
      // One bad file rolls back both: with USER.VLM matching and SCORE.VLM not, they become
      // USER.VLM.UNUSED and SCORE.VLM.MISMATCH.
      std::string aside = asideName(rt, fresh, matched ? "UNUSED" : "MISMATCH");
      renameSaying(rt, dryRun, made.name, aside);
      said += (said.empty() ? "" : ", ") + std::string(fresh) +
              (matched ? " is kept as "
                       : " does not match the journal and "
                         "is kept as ") +
              aside;
    } else {
      said += (said.empty() ? "" : ", ") + std::string(fresh) + " is missing";
    }
    // The new file has left the live name by now, so the original can take it; an original still
    // under its live name needs no move.
    if (original.inFolder) {
      move(folder, original.name, here, storedForm(pair.live),
           joinPath(path, original.name) + " to " + storedForm(pair.live));
    }
  }
  if (!folderHeld) {
    said += (said.empty() ? "" : ", ") + path +
            " is not the folder the journal records";
  }
  for (const std::string& name : journal.placed) {
    if (folderHeld && !dryRun) {
      removeEntryIfThere(rt, folder, name + std::string(kUnfinishedEnding),
                         "cannot remove " + joinPath(path, name));
    }
  }
  std::string text = said +
                     "; the replacement was rolled back: USER.SUC and "
                     "SCORE.SUC are the files from before again";
  if (dryRun) {
    sayLine(rt, "would remove " + stored);
    // The dry run raises the same failure as the real rollback, so both end alike for the caller.
    raiseFailureSaying(rt, kPathFileAccessError, "dry run: " + text);
  }
  if (folderHeld) {
    syncFolder(rt, folder, "cannot put " + path + " on the disk");
  }
  syncDirectory(rt);
  removeJournal(rt);
  raiseFailureSaying(rt, kPathFileAccessError, text);
}
