#include "maintenance/rotation/rotation.h"

#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_ops.h"
#include "services/files/names.h"
#include "services/runtime/runtime.h"

namespace {

struct Pair {
  const char* live;
  const char* fresh;
  const char* backup;
  const char* asGiven;  ///< the live name as the logic gives it
};
constexpr Pair kPairs[] = {
    {"USER.SUC", "USER.VLM", "USER.TCR", "user.suc"},
    {"SCORE.SUC", "SCORE.VLM", "SCORE.TCR", "score.suc"}};

JournalFile entryOf(Runtime& rt, const std::string& stored) {
  FileInfo entry = storedEntry(rt, stored);
  return {false, entry.device, entry.inode, entry.size, ""};
}

}  // namespace

void checkRotationNames(Runtime& rt) {
  for (const Pair& pair : kPairs) {
    std::string lower = pair.asGiven;
    int live = countStoredNames(rt, pair.live);
    std::string stored = findStoredName(rt, pair.live);
    std::string what = "cannot rename " + (stored.empty() ? lower : stored) +
                       " to " + pair.backup;
    if (live == 0) {
      raiseFileFailure(rt, 53, what);
    }
    if (live > 1) {
      raiseFailureSaying(rt, 58,
                         std::string("cannot rename ") + pair.fresh + " to " +
                             pair.live + ": " + std::to_string(live) +
                             " files are named " + lower +
                             " in different letter case, one name to the "
                             "run; move all but the one it reads away "
                             "(nothing was renamed)");
    }
    if (std::string existing = findStoredName(rt, pair.backup);
        !existing.empty()) {
      raiseFailureSaying(rt, 58,
                         what + ": " + existing +
                             " already exists (a backup of an earlier run); "
                             "move it away or use --archive DIR");
    }
  }
}

RotationJournal journalOfRotation(Runtime& rt) {
  RotationJournal journal;
  for (const Pair& pair : kPairs) {
    std::string original = findStoredName(rt, pair.live);
    journal.steps.push_back({original, pair.backup, entryOf(rt, original)});
    NewFile* made = findNewFile(rt, pair.fresh);
    JournalFile file;
    file.isNew = true;
    FileInfo info = newFileInfo(rt, *made);
    file.device = info.device;
    file.inode = info.inode;
    file.size = info.size;
    file.sha256 = newFileDigest(rt, *made);
    journal.steps.push_back({pair.fresh, pair.live, file});
  }
  return journal;
}

void checkRotatedFiles(Runtime& rt, const RotationJournal& journal) {
  for (const JournalStep& step : journal.steps) {
    std::string stored = findStoredName(rt, completeName(step.to));
    FileInfo now;
    bool same = !stored.empty() && lookAtStored(rt, stored, &now) &&
                now.device == step.file.device && now.inode == step.file.inode;
    if (!same) {
      raiseFailureSaying(
          rt, 75,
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
