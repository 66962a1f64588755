/*
 * Guards the rotation's renames from both sides: the names are checked before them, the files to
 * be moved are recorded, and the identity behind each target name is compared after them. The
 * record takes device and inode numbers from the originals' entries and from the run's own new
 * files, and the last check relies on these. It has to be built while each file still has its old
 * name.
 */
#include "maintenance/rotation/rotation.h"

#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_ops.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/runtime/runtime.h"

namespace {

// Takes an original's identity from its directory entry; the hash stays empty, as journalText
// writes one for new files only.
JournalFile entryOf(Runtime& rt, const std::string& stored) {
  FileInfo entry = storedEntry(rt, stored);
  return {false, entry.device, entry.inode, entry.size, ""};
}

}  // namespace

void checkRotationNames(Runtime& rt) {
  for (const RotationPair& pair : kRotationPairs) {
    std::string lower = givenName(pair.live);
    const char* backup = storedForm(pair.backup);
    // The count ignores letter case: USER.SUC beside user.suc gives 2, which is refused below.
    int live = countStoredNames(rt, storedForm(pair.live));
    std::string stored = findStoredName(rt, storedForm(pair.live));
    std::string what =
        "cannot rename " + (stored.empty() ? lower : stored) + " to " + backup;
    if (live == 0) {
      raiseFileFailure(rt, kFileNotFound, what);
    }
    if (live > 1) {
      raiseFailureSaying(
          rt, kFileAlreadyExists,
          std::string("cannot rename ") + storedForm(pair.fresh) + " to " +
              storedForm(pair.live) + ": " + std::to_string(live) +
              " files are named " + lower +
              " in different letter case, one name to the "
              "run; move all but the one it reads away "
              "(nothing was renamed)");
    }
    if (std::string existing = findStoredName(rt, backup); !existing.empty()) {
      raiseFailureSaying(rt, kFileAlreadyExists,
                         what + ": " + existing +
                             " already exists (a backup of an earlier run); "
                             "move it away or use --archive DIR");
    }
  }
}

RotationJournal journalOfRotation(Runtime& rt) {
  RotationJournal journal;
  for (const RotationPair& pair : kRotationPairs) {
    std::string original = findStoredName(rt, storedForm(pair.live));
    // The original goes before the new file of its pair, so that the live name is free when the
    // new one takes it: user.suc to USER.TCR, then USER.VLM to USER.SUC.
    journal.steps.push_back(
        {original, storedForm(pair.backup), entryOf(rt, original)});
    NewFile* made = findNewFile(rt, storedForm(pair.fresh));
    JournalFile file;
    file.isNew = true;
    FileInfo info = newFileInfo(rt, *made);
    file.device = info.device;
    file.inode = info.inode;
    file.size = info.size;
    file.sha256 = newFileDigest(rt, *made);
    journal.steps.push_back(
        {storedForm(pair.fresh), storedForm(pair.live), file});
  }
  return journal;
}

void checkRotatedFiles(Runtime& rt, const RotationJournal& journal) {
  for (const JournalStep& step : journal.steps) {
    std::string stored = findStoredName(rt, completeName(step.to));
    FileInfo now;
    // A name that is gone counts as another file. Size and content are not compared, so a copy
    // with the same bytes but another inode is still found.
    bool same = !stored.empty() && lookAtStored(rt, stored, &now) &&
                now.device == step.file.device && now.inode == step.file.inode;
    if (!same) {
      raiseFailureSaying(
          rt, kPathFileAccessError,
          step.to +
              " is not the file this run renamed to it: another "
              "account replaced " +
              step.from + " during the rotation; " + kJournalName +
              " stays so that no run goes on; move the file that is not "
              "the run's out of the directory, then run 'velmora-maint "
              "--recover'");
    }
  }
}
