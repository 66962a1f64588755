#include "maintenance/rotation/recovery.h"

#include <optional>
#include <vector>

#include "maintenance/common/statements.h"
#include "maintenance/rotation/recovery_steps.h"
#include "maintenance/rotation/replacement_recovery.h"
#include "maintenance/rotation/rotation_journal.h"
#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_ops.h"
#include "services/files/held_folder.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/runtime/runtime.h"

namespace {

void at(Runtime& rt, std::uint16_t statement) {
  rt.position = {kRecoveryUnit, statement};
}

// The number of renames the names show done, or -1 for no state a
// rotation passes through.
int renamesShown(const RotationNames& names) {
  for (int done = 0; done <= kRotationRenameCount; ++done) {
    bool all = true;
    for (std::size_t i = 0; i < kRotationFileCount; ++i) {
      all = all && (!names[i].empty()) == presentAfter(done)[i];
    }
    if (all) {
      return done;
    }
  }
  return -1;
}

std::string shown(const RotationNames& names, std::size_t i) {
  return names[i].empty() ? kRotationFileNames[i].stored : names[i];
}

// "found: ...; missing: ..." for a sysop to compare with the README.
std::string listing(const RotationNames& names) {
  std::string found;
  std::string missing;
  for (std::size_t i = 0; i < kRotationFileCount; ++i) {
    std::string& list = names[i].empty() ? missing : found;
    list += (list.empty() ? "" : ", ") + shown(names, i);
  }
  return "found: " + (found.empty() ? "none" : found) +
         "; missing: " + (missing.empty() ? "none" : missing);
}

// What a sysop checks before renaming by hand: each name found with its
// owner and size, and the names missing.
std::string listingWithOwners(Runtime& rt, const RotationNames& names) {
  std::string found;
  std::string missing;
  for (std::size_t i = 0; i < kRotationFileCount; ++i) {
    if (names[i].empty()) {
      missing += (missing.empty() ? "" : ", ") +
                 std::string(kRotationFileNames[i].stored);
      continue;
    }
    FileInfo entry;
    std::string about;
    if (lookAtStored(rt, names[i], &entry)) {
      about = " (user " + std::to_string(entry.owner) + ", " +
              (entry.kind == FileKind::regular
                   ? std::to_string(entry.size) + " bytes"
                   : std::string("not a regular file")) +
              ")";
    }
    found += (found.empty() ? "" : ", ") + names[i] + about;
  }
  return "found: " + (found.empty() ? "none" : found) +
         "; missing: " + (missing.empty() ? "none" : missing);
}

// What the sysop is to do where the program will not.
std::string byHand(Runtime& rt, const RotationNames& names) {
  return "check the files (" + listingWithOwners(rt, names) +
         ") and rename them by hand as the README's table shows";
}

// What the run says of a rotation stopped after `done` renames.
std::string interruptedText(int done, const std::vector<std::string>& steps) {
  std::string text = "the last rotation was interrupted ";
  if (done < 0) {
    return text + "(its journal is there, but the files match no step of it)";
  }
  text += done == 0 ? std::string("before its first rename")
                    : "after rename " + std::to_string(done) + " of " +
                          std::to_string(kRotationRenameCount);
  if (done > 0 && done < kRotationRenameCount) {
    std::string made;
    std::string left;
    for (int i = 0; i < kRotationRenameCount; ++i) {
      std::string& list = i < done ? made : left;
      list += (list.empty() ? "" : ", ") + steps[static_cast<std::size_t>(i)];
    }
    text += " (done: " + made + "; not done: " + left + ")";
  }
  return text;
}

// The renames without a journal, the first `done` of them done. A done
// rename's source is gone (or holds the new file now): an original is named
// as the run names it, the rest as they are stored.
std::vector<std::string> genericSteps(const RotationNames& names, int done) {
  std::vector<std::string> steps;
  for (const RotationRename& r : kRotationRenames) {
    bool original = r.from == kUserLive || r.from == kScoreLive;
    std::string from = steps.size() < static_cast<std::size_t>(done) && original
                           ? liveFileName(storedForm(r.from))
                           : shown(names, r.from);
    steps.push_back(renameText(from, storedForm(r.to)));
  }
  return steps;
}

// One file of the journal, where it was found.
struct Located {
  std::optional<std::size_t> at;  ///< the name it is under
  bool matches = true;            ///< a new file: its bytes are as written
};

void recoverFromJournal(Runtime& rt, bool dryRun, const std::string& stored) {
  RotationNames names = findRotationNames(rt);
  RotationJournal journal;
  at(rt, 2);
  if (!readJournal(rt, stored, &journal)) {
    // Cut short while it was written: no rename had begun.
    if (names[kUserLive].empty() || names[kScoreLive].empty()) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         stored + " is damaged and the rotation had begun (" +
                             listing(names) +
                             "); nothing was touched; finish it by hand as "
                             "the README's table shows, then remove " +
                             stored);
    }
    if (dryRun) {
      sayLine(rt,
              "would remove " + stored +
                  ", the journal of a rotation that never began (it was cut "
                  "short); the live files are as they were");
      return;
    }
    removeFile(rt, stored);
    syncDirectory(rt);
    sayLine(rt, "removed " + stored +
                    ", the journal of a rotation that never began (it was cut "
                    "short); the live files are as they were");
    return;
  }
  if (journal.replacement) {
    recoverReplacement(rt, dryRun, stored, journal);
    return;
  }

  // Where each of the four files is now, by its identity; a name held by a
  // file that is none of them stops everything.
  at(rt, 3);
  std::array<Located, kRotationRenames.size()> files;
  std::array<FileInfo, kRotationFileCount> entries;
  for (std::size_t i = 0; i < kRotationFileCount; ++i) {
    if (names[i].empty()) {
      continue;
    }
    FileInfo& entry = entries[i];
    entry = storedEntry(rt, names[i]);
    bool known = false;
    for (std::size_t f = 0; f < kRotationRenames.size(); ++f) {
      const JournalFile& j = journal.steps[f].file;
      std::size_t from = kRotationRenames[f].from;
      std::size_t to = kRotationRenames[f].to;
      // An original may be a link (renames move the link itself); a new
      // file is always the regular file the run made.
      if ((!j.isNew || entry.kind == FileKind::regular) &&
          entry.device == j.device && entry.inode == j.inode &&
          (i == from || i == to)) {
        files[f].at = i;
        known = true;
      }
    }
    if (!known) {
      raiseFailureSaying(
          rt, kPathFileAccessError,
          names[i] +
              " is not one of the files of the interrupted rotation "
              "that " +
              stored +
              " records; nothing was touched; look at it, move it out of "
              "the directory, and run 'velmora-maint --recover' again");
    }
  }
  for (std::size_t f : {0u, 2u}) {
    if (!files[f].at) {
      raiseFailureSaying(
          rt, kPathFileAccessError,
          "the original " + std::string(f == 0 ? "user" : "score") +
              " file that " + stored + " records is not in the directory (" +
              listing(names) + "); nothing was touched; put it back under " +
              journal.steps[f].from + " or " + journal.steps[f].to +
              " and run again");
    }
  }
  at(rt, 4);
  bool allMatch = true;
  for (std::size_t f : {1u, 3u}) {
    files[f].matches = files[f].at && bytesMatch(rt, names[*files[f].at],
                                                 journal.steps[f].file);
    allMatch = allMatch && files[f].matches;
  }

  if (allMatch) {
    at(rt, 5);
    // The run gave each new file the owner of the original it replaces; a
    // file of any other account never becomes live.
    FileInfo directory = currentDirectoryInfo(rt);
    for (std::size_t f : {1u, 3u}) {
      std::size_t at = *files[f].at;
      if (at == kRotationRenames[f].from &&
          !trustedOwner(rt, directory, entries[at].owner,
                        entries[*files[f - 1].at].owner)) {
        raiseFailureSaying(rt, kPathFileAccessError,
                           names[at] + " belongs to another account (user " +
                               std::to_string(entries[at].owner) +
                               ") than the run's user, the directory's owner "
                               "and the original's; nothing was touched; " +
                               byHand(rt, names));
      }
    }
    for (std::size_t f = 0; f < kRotationRenames.size(); ++f) {
      if (*files[f].at == kRotationRenames[f].from) {
        renameSaying(rt, dryRun, names[kRotationRenames[f].from],
                     storedForm(kRotationRenames[f].to));
      }
    }
    if (dryRun) {
      sayLine(rt,
              "would remove " + stored + "; the rotation would be finished");
      return;
    }
    syncDirectory(rt);
    removeJournal(rt);
    sayLine(rt,
            "the interrupted rotation is finished: USER.SUC and SCORE.SUC "
            "are the new files, USER.TCR and SCORE.TCR the originals");
    return;
  }

  // A new file is not what the run wrote: the originals go back live and
  // both new files are kept aside, saying which did not match.
  at(rt, 6);
  std::string said;
  for (std::size_t p = 0; p < kRotationPairs.size(); ++p) {
    const RotationPair& pair = kRotationPairs[p];
    // The pair's renames, its original's first, are its journal's steps.
    const Located& original = files[2 * p];
    const Located& made = files[2 * p + 1];
    const char* fresh = storedForm(pair.fresh);
    if (made.at) {
      std::string aside =
          asideName(rt, fresh, made.matches ? "UNUSED" : "MISMATCH");
      renameSaying(rt, dryRun, names[*made.at], aside);
      said += (said.empty() ? "" : ", ") + std::string(fresh) +
              (made.matches ? " is kept as "
                            : " does not match the journal "
                              "and is kept as ") +
              aside;
    } else {
      said += (said.empty() ? "" : ", ") + std::string(fresh) + " is missing";
    }
    if (*original.at == pair.backup) {
      renameSaying(rt, dryRun, names[pair.backup], storedForm(pair.live));
    }
  }
  std::string text = said +
                     "; the rotation was rolled back: USER.SUC and SCORE.SUC "
                     "are the original files again; run the maintenance "
                     "again";
  if (dryRun) {
    sayLine(rt, "would remove " + stored);
    raiseFailureSaying(rt, kPathFileAccessError, "dry run: " + text);
  }
  syncDirectory(rt);
  removeJournal(rt);
  raiseFailureSaying(rt, kPathFileAccessError, text);
}

}  // namespace

RotationNames findRotationNames(Runtime& rt) {
  RotationNames names;
  for (std::size_t i = 0; i < kRotationFileCount; ++i) {
    names[i] = findStoredName(rt, kRotationFileNames[i].stored);
  }
  return names;
}

int renamesDoneHalfWay(const RotationNames& names) {
  int done = renamesShown(names);
  return done >= 1 && done < kRotationRenameCount ? done : 0;
}

void refuseInterruptedRotation(Runtime& rt) {
  at(rt, 1);
  std::string journal = findJournal(rt);
  RotationNames names = findRotationNames(rt);
  int done = renamesDoneHalfWay(names);
  if (journal.empty() && done == 0) {
    return;
  }
  std::vector<std::string> steps = genericSteps(names, done);
  if (!journal.empty()) {
    RotationJournal read;
    done = -1;
    if (readJournal(rt, journal, &read) && read.replacement) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         interruptedReplacementText(read) +
                             "; nothing was touched; run 'velmora-maint "
                             "--recover' in this directory to finish it");
    }
    if (!read.steps.empty()) {
      done = renamesShown(names);
      steps.clear();
      for (const JournalStep& step : read.steps) {
        steps.push_back(renameText(step.from, step.to));
      }
    } else if (!names[kUserLive].empty() && !names[kScoreLive].empty()) {
      done = 0;
    }
  }
  std::string advice =
      "run 'velmora-maint --recover' in this directory to finish it";
  // Without a journal, --recover will not finish what others could have
  // made: sending the sysop there would only meet a second refusal.
  if (journal.empty() && othersMayWrite(currentDirectoryInfo(rt))) {
    advice =
        "other accounts may write this directory and no journal proves the "
        "new files the run's own, so --recover will not finish it; " +
        byHand(rt, names);
  }
  raiseFailureSaying(
      rt, kPathFileAccessError,
      interruptedText(done, steps) + "; nothing was touched; " + advice);
}

void recoverRotation(Runtime& rt, bool dryRun) {
  at(rt, 1);
  if (std::string journal = findJournal(rt); !journal.empty()) {
    recoverFromJournal(rt, dryRun, journal);
    return;
  }
  RotationNames names = findRotationNames(rt);
  int done = renamesDoneHalfWay(names);
  if (done == 0) {
    if (!names[kUserLive].empty() && !names[kScoreLive].empty()) {
      sayLine(rt, "nothing to recover: no rotation was interrupted here");
      return;
    }
    raiseFailureSaying(rt, kPathFileAccessError,
                       "the files here match no state that a rotation "
                       "leaves (" +
                           listing(names) +
                           "); nothing was touched; is this the directory "
                           "that holds the Velmora files?");
  }
  // No journal (a run of an earlier version): the new files were complete
  // and on the disk before the first rename, so the rest of the renames
  // finish the rotation; but only where no other account could have made
  // the state, and only with files of the run's user or the directory's
  // owner going live.
  at(rt, 7);
  FileInfo directory = currentDirectoryInfo(rt);
  if (othersMayWrite(directory)) {
    raiseFailureSaying(
        rt, kPathFileAccessError,
        "the files here look like a rotation interrupted after rename " +
            std::to_string(done) + " of " +
            std::to_string(kRotationRenameCount) +
            ", but there is no journal to prove that the new files are "
            "the run's own, and other accounts may write this directory; "
            "nothing was touched; " +
            byHand(rt, names));
  }
  for (int i = done; i < kRotationRenameCount; ++i) {
    const RotationRename& r = kRotationRenames[static_cast<std::size_t>(i)];
    if (r.to != kUserLive && r.to != kScoreLive) {
      continue;
    }
    FileInfo entry = storedEntry(rt, names[r.from]);
    if (!trustedOwner(rt, directory, entry.owner)) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         names[r.from] + " belongs to another account (user " +
                             std::to_string(entry.owner) +
                             ") than the run's user and the directory's "
                             "owner; nothing was touched; " +
                             byHand(rt, names));
    }
  }
  for (int i = done; i < kRotationRenameCount; ++i) {
    const RotationRename& r = kRotationRenames[static_cast<std::size_t>(i)];
    renameSaying(rt, dryRun, names[r.from], storedForm(r.to));
    names[r.to] = storedForm(r.to);
    names[r.from].clear();
  }
  if (!dryRun) {
    syncDirectory(rt);
    sayLine(rt,
            "the interrupted rotation is finished: USER.SUC and SCORE.SUC "
            "are the new files, USER.TCR and SCORE.TCR the originals");
  }
}
