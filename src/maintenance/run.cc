#include "maintenance/run.h"

#include "maintenance/archive/archive.h"
#include "maintenance/archive/run_archive.h"
#include "maintenance/archive/run_record.h"
#include "maintenance/common/statements.h"
#include "maintenance/fast_run.h"
#include "maintenance/rotation/recovery.h"
#include "maintenance/rotation/rotation.h"
#include "maintenance/scores/score_carry_over.h"
#include "maintenance/screen_frame.h"
#include "maintenance/test_pause.h"
#include "maintenance/user_policy.h"
#include "maintenance/users/age_test.h"
#include "maintenance/users/user_record.h"
#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"
#include "services/files/rotation_names.h"
#include "services/runtime/program.h"
#include "services/runtime/progress.h"
#include "services/screen/screen.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return runStatement(statement);
}

// The record loop, statement by statement: the reference the fast loop is
// held to.
void runRecordLoop(Runtime& rt) {
  UserRecord user;
  std::string scratch;
  ReadingPlace& place = rt.reading;
  place.channel = kUserChannel;
  for (;;) {
    place.record = rt.counts.usersRead + 1;
    place.name.clear();
    for (int i = 0; i < kUserFields; ++i) {
      statementCheck(rt, at(static_cast<std::uint16_t>(6 + i)));
      place.field = i + 1;
      readField(rt, kUserChannel, user.fields[static_cast<std::size_t>(i)]);
      if (i == 0) {
        place.name = user.fields[0];
      }
    }
    place.field = 0;
    countUserRead(rt);
    noteUserRead(rt, readingOffset(rt, kUserChannel));
    AgeValues age = ageValuesOfUser(rt, user.name(), user.date());
    statementCheck(rt, at(21));
    bool carried = false;
    statementCheck(rt, at(22));
    if (!dropsUnlessSpared(rt, ageTestDrops(rt, age), user.name(),
                           user.date())) {
      countUserKept(rt);
      statementCheck(rt, at(23));
      carried = true;
      reportCarriedUser(rt, user.name(), StatementPassing::checked);
      for (int i = 0; i < kUserFields; ++i) {
        statementCheck(rt, at(static_cast<std::uint16_t>(26 + i)));
        writeLine(
            rt, kNewUserChannel,
            {fileValue(user.fields[static_cast<std::size_t>(i)], scratch)});
      }
      statementCheck(rt, at(41));
      enterSubroutine(rt);
      copyScores(rt, user.scoreKey());
      leaveSubroutine(rt);
    }
    statementCheck(rt, at(42));
    if (!carried) {
      countUserDropped(rt);
      noteDropped(rt, user.name(), user.date());
      reportDroppedUser(rt, user.name(), user.date(),
                        StatementPassing::checked);
    }
    statementCheck(rt, at(47));
    testModeCheck(rt);
    statementCheck(rt, at(48));
    if (atEndOfFile(rt, kUserChannel)) {
      break;
    }
  }
  place = ReadingPlace{};
}

}  // namespace

void runMaintenance(Runtime& rt) {
  // A rotation stopped half way is finished first, by --recover: nothing
  // here may move or empty a file before that.
  refuseInterruptedRotation(rt);
  // Once, before the run meets the backups at its first rename; the
  // archive is held from then on, so that its own record goes to the same
  // folder whatever is renamed meanwhile.
  ArchiveFolder archive;
  if (!rt.options.archiveDirectory.empty()) {
    archive = archiveBackups(rt, rt.options.archiveDirectory);
  }
  RecordLoopChoice loop;
  runMaintenanceWith(rt, loop);
  if (rt.options.recordRun && !rt.run.rotationHeldBack) {
    progressPhase(rt, ProgressPhase::archive);
    archiveThisRun(rt, archive);
  }
}

void runMaintenanceWith(Runtime& rt, RecordLoopChoice& loop) {
  statementCheck(rt, at(1));
  drawScreenFrame(rt);
  statementCheck(rt, at(2));
  openChannel(rt, "User.suc", kUserChannel, ChannelMode::reading);
  rt.counts.userFileOpened = true;
  beginRunRecord(rt, openedFileInfo(rt, kUserChannel).size);
  // The new files are made afresh, so a rerun after a failed run never
  // writes a user or a score line twice, and the score file exists even when
  // nobody is carried over.
  statementCheck(rt, at(3));
  createEmptyFile(rt, "User.vlm", "User.suc");
  statementCheck(rt, at(4));
  createEmptyFile(rt, "Score.vlm", "score.suc");
  statementCheck(rt, at(5));
  openChannel(rt, "User.vlm", kNewUserChannel, ChannelMode::appending);

  if (fastRecordLoopFits(rt, loop)) {
    runFastRecordLoop(rt, loop);
  } else {
    runRecordLoop(rt);
  }
  rotateFiles(rt);
}

void rotateFiles(Runtime& rt) {
  statementCheck(rt, at(49));
  progressPhase(rt, ProgressPhase::disk);
  closeAll(rt);
  if (dropsTooMany(rt.options.maxDrop, rt.counts.usersDropped,
                   rt.counts.usersRead)) {
    // A wrong clock drops everyone: the live files stay, and nothing the
    // run wrote is left to be taken for them.
    for (std::size_t i = 0; i < kRotationPairs.size(); ++i) {
      statementCheck(rt, at(static_cast<std::uint16_t>(58 + i)));
      dropNewFile(rt, storedForm(kRotationPairs[i].fresh));
    }
    rt.run.rotationHeldBack = true;
    rt.diagnostic = "would drop " + std::to_string(rt.counts.usersDropped) +
                    " of " + std::to_string(rt.counts.usersRead) + " users (" +
                    percentText(rt.counts.usersDropped, rt.counts.usersRead) +
                    "%), more than --max-drop " + rt.options.maxDrop.text +
                    "; nothing renamed";
    return;
  }
  // The new files' bytes reach the disk before any rename makes them live.
  for (std::size_t i = 0; i < kRotationPairs.size(); ++i) {
    statementCheck(rt, at(static_cast<std::uint16_t>(50 + i)));
    syncFile(rt, givenName(kRotationPairs[i].fresh));
  }
  statementCheck(rt, at(52));
  progressPhase(rt, ProgressPhase::rotation);
  // A live file the product wrote meanwhile stays live, so that its change
  // does not vanish into a backup.
  for (const RotationPair& pair : kRotationPairs) {
    checkUnchangedSinceRead(rt, givenName(pair.live));
  }
  // Every name the renames need, before the first of them: a rotation
  // never stops half way for a name that was in the way from the start.
  checkRotationNames(rt);
  // The new files get their names only now, complete; a name someone took
  // meanwhile is refused.
  for (const RotationPair& pair : kRotationPairs) {
    linkNewFile(rt, givenName(pair.fresh));
  }
  for (const RotationPair& pair : kRotationPairs) {
    checkStillTheFileWritten(rt, givenName(pair.fresh));
  }
  // What the renames move, on the disk before the first: whatever stops
  // them, the next run knows what was done and what each file must be.
  RotationJournal journal = journalOfRotation(rt);
  rt.record.madeLive = manifestText(journal);
  writeJournal(rt, journal);
  for (std::size_t i = 0; i < kRotationRenames.size(); ++i) {
    const RotationRename& rename = kRotationRenames[i];
    renameFile(rt, givenName(rename.from), givenName(rename.to));
    ++rt.counts.renamesDone;
    statementCheck(rt, at(static_cast<std::uint16_t>(53 + i)));
  }
  // Renames go by name: a writer of the directory may have swapped one.
  checkRotatedFiles(rt, journal);
  syncDirectory(rt);
  removeJournal(rt);
  releaseNewFiles(rt);
  statementCheck(rt, at(57));
}

bool dropsTooMany(const DropCap& cap, std::uint64_t dropped,
                  std::uint64_t read) {
  // dropped / read > units / (100 * scale), in whole numbers.
  return cap.set && read > 0 && dropped * 100 * cap.scale > cap.units * read;
}

std::string percentText(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) {
    return "0";
  }
  // Tenths, rounded half up.
  std::uint64_t tenths = (part * 2000 / whole + 1) / 2;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += "." + std::to_string(tenths % 10);
  }
  return text;
}
