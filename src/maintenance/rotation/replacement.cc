/*
 * Swaps both live files for new ones in two stretches divided by the journal. Before it, the files
 * are checked, the archive folder and its records are made, and the new files get their names.
 * After it, the renames alternate between moving an original into the folder and giving a new file
 * its live name, and then the records get their final names. The journal's steps also serve the
 * check at the end, and it is removed once both directories are on the disk.
 */
#include "maintenance/rotation/replacement.h"

#include "maintenance/common/statements.h"
#include "maintenance/rotation/rotation.h"
#include "maintenance/rotation/rotation_journal.h"
#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_ops.h"
#include "services/files/held_folder.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/runtime/program.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kRestoreUnit, statement};
}

// Each live file is there under one name, as the renames need it.
void checkLiveNames(Runtime& rt) {
  for (const RotationPair& pair : kRotationPairs) {
    int live = countStoredNames(rt, storedForm(pair.live));
    std::string lower = givenName(pair.live);
    if (live == 0) {
      raiseFileFailure(rt, kFileNotFound, "cannot replace " + lower);
    }
    // With both user.suc and USER.SUC there, moving one away would leave the other holding the
    // live name.
    if (live > 1) {
      raiseFailureSaying(rt, kFileAlreadyExists,
                         std::to_string(live) + " files are named " + lower +
                             " in different letter case; move all but the "
                             "live one away (nothing was changed)");
    }
  }
}

// The record written whole and on the disk under its unfinished name, for the
// journal to put in place.
void writeRecordUnfinished(Runtime& rt, const HeldFolder& folder,
                           const ReplacementRecord& record,
                           const FileInfo& like) {
  std::string unfinished = record.name + std::string(kUnfinishedEnding);
  std::string path = joinPath(folder.path(), unfinished);
  HeldFile file = createFileIn(rt, folder, unfinished);
  // Owner and mode are set while the file is still empty, so the bytes are not written under
  // whatever it was created with.
  giveOwnerAndMode(rt, file, &like, path);
  writeWhole(rt, file, record.bytes, path);
  putOnDisk(rt, file, path);
  closeFile(rt, file, path);
}

// After the last rename: the live names reach the new files and the
// folder's backups the originals, or 75 with the journal left in place.
void checkReplaced(Runtime& rt, const HeldFolder& folder,
                   const RotationJournal& journal) {
  for (const JournalStep& step : journal.steps) {
    FileInfo now;
    bool same = false;
    if (step.intoFolder) {
      same = tryEntryInfo(rt, folder, step.to, &now);
    } else {
      std::string stored = findStoredName(rt, completeName(step.to));
      same = !stored.empty() && lookAtStored(rt, stored, &now);
    }
    // A rename keeps device and inode, so they tell the renamed file from another under the same
    // name; `now` is compared only after a lookup that succeeded.
    same =
        same && now.device == step.file.device && now.inode == step.file.inode;
    if (!same) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         step.to +
                             " is not the file this run renamed to it: "
                             "another account replaced " +
                             step.from + " meanwhile; " + kJournalName +
                             " stays so that no run goes on; move the file "
                             "that is not the run's away, then run "
                             "'velmora-maint --recover'");
    }
  }
}

}  // namespace

std::string replaceLiveFiles(Runtime& rt, ArchiveFolder& archive,
                             const std::string& base,
                             const std::vector<ReplacementRecord>& records,
                             const FileInfo& like) {
  statementCheck(rt, at(20));
  // The journal will vouch for these bytes, so they go to the disk before it is written.
  for (const RotationPair& pair : kRotationPairs) {
    syncFile(rt, givenName(pair.fresh));
  }
  // A live file the product wrote meanwhile stays live, so that its change
  // does not vanish into the archive.
  for (const RotationPair& pair : kRotationPairs) {
    checkUnchangedSinceRead(rt, givenName(pair.live));
  }
  checkLiveNames(rt);
  statementCheck(rt, at(21));
  // Made after the checks of the live files, so that a refusal there leaves no empty folder in the
  // archive.
  HeldFolder folder = makeFolderOfItsOwn(rt, archive, base);
  for (const ReplacementRecord& record : records) {
    rt.position = at(22);
    writeRecordUnfinished(rt, folder, record, like);
  }
  syncArchiveFolders(rt, archive, folder);
  statementCheck(rt, at(23));
  for (const RotationPair& pair : kRotationPairs) {
    linkNewFile(rt, givenName(pair.fresh));
  }
  for (const RotationPair& pair : kRotationPairs) {
    checkStillTheFileWritten(rt, givenName(pair.fresh));
  }
  checkStillNamed(rt, archive, folder, "the replacement of the live files");
  RotationJournal journal = journalOfRotation(rt);
  journal.replacement = true;
  // Device and inode are kept beside the name because recovery opens the folder by name and has to
  // tell it from another one put there.
  journal.folder = {archive.directory, folder.name(), folder.identity().device,
                    folder.identity().inode};
  // Originals go into the folder, new files stay in the data directory: user.suc becomes USER.TCR
  // there and USER.VLM becomes USER.SUC here.
  for (JournalStep& step : journal.steps) {
    step.intoFolder = !step.file.isNew;
  }
  for (const ReplacementRecord& record : records) {
    journal.placed.push_back(record.name);
  }
  // From the journal on, a kill leaves what --recover finishes; no break is
  // taken until the last rename is done.
  writeJournal(rt, journal);
  const HeldFolder here = dataFolder(rt);
  for (std::size_t i = 0; i < kRotationRenames.size(); ++i) {
    const JournalStep& step = journal.steps[i];
    rt.position = at(static_cast<std::uint16_t>(24 + i));
    if (!step.intoFolder) {
      renameFile(rt, step.from, step.to);
      continue;
    }
    std::string what = "cannot move " + step.from + " into " + folder.path();
    bool moved = renameEntry(rt, here, step.from, folder, step.to, what);
    // A listing read before the move would still show the name that has gone.
    forgetListing(rt);
    if (!moved) {
      raiseFailureSaying(rt, kFileAlreadyExists,
                         what + ": " + step.to + " is there already");
    }
  }
  // Records come after the renames, so the run gives a record its final name only once both live
  // files were replaced.
  for (const std::string& name : journal.placed) {
    rt.position = at(28);
    std::string unfinished = name + std::string(kUnfinishedEnding);
    if (!renameEntry(
            rt, folder, unfinished, folder, name,
            "cannot put " + joinPath(folder.path(), name) + " in place")) {
      raiseFailureSaying(rt, kFileAlreadyExists,
                         joinPath(folder.path(), name) + " is there already");
    }
  }
  checkReplaced(rt, folder, journal);
  // Both directories reach the disk before the journal goes; otherwise a power loss could undo a
  // rename with nothing left to finish it from.
  syncFolder(rt, folder, "cannot put " + folder.path() + " on the disk");
  syncDirectory(rt);
  removeJournal(rt);
  releaseNewFiles(rt);
  statementCheck(rt, at(29));
  return folder.path();
}
