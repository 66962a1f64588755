/*
 * Puts chosen users of an archived backup back into the live files. For each name asked for,
 * restoreUsers finds its record in the user backup and the score lines under its key, and gathers
 * them as ready-to-write text in one Wanted per user. It then writes new user and score files that
 * hold the live bytes followed by that text, and has them replace the live ones. A refused name or
 * a dry run ends the work before a new file is made. The live files must be opened before the
 * backups are read, since their owners help decide which backup files are accepted.
 */
#include "maintenance/restore/restore.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "maintenance/archive/run_record.h"
#include "maintenance/common/statements.h"
#include "maintenance/restore/backup_reading.h"
#include "maintenance/restore/field_search.h"
#include "maintenance/restore/new_files.h"
#include "maintenance/rotation/recovery.h"
#include "maintenance/rotation/recovery_steps.h"
#include "maintenance/rotation/replacement.h"
#include "maintenance/scores/score_line.h"
#include "maintenance/users/age_test.h"
#include "maintenance/users/user_record.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/files/field_format.h"
#include "services/files/field_read.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"
#include "services/runtime/program.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kRestoreUnit, statement};
}

// One user asked for, and what the backups hold of it.
struct Wanted {
  std::string given;
  // How many backup records have this name as field 1. Only a count of exactly 1 can be restored;
  // the fields below are filled from the first such record.
  int inBackup = 0;
  bool live = false;
  std::string name;  ///< field 1 as the backup holds it
  // Field 6 of the backup record, kept for restored.csv even when today's date is written in its
  // place.
  std::string archivedDate;
  // The date that goes into the new record: today's when the request asks for it, else
  // archivedDate. The warning about the next run goes by this one.
  std::string writtenDate;
  std::string scoreKey;  ///< upper-cased
  std::string record;    ///< as written: 15 lines
  // Already in written form and in backup order, ready to be appended; scoreCount serves the
  // messages.
  std::string scoreLines;
  std::uint64_t scoreCount = 0;
};

// The file of an open reading channel, whole, viewed in place where it can
// be: a copy into fresh memory costs more than the rest of the restore.
void readLive(Runtime& rt, int channel, TaskPool& pool, std::size_t threads,
              WholeFile* bytes) {
  if (viewWholeChannel(rt, channel, pool, threads, bytes).failed) {
    raiseKeptReadFailure(rt, channel);
  }
}

std::string_view beforeMarker(std::string_view bytes) {
  // Without a marker find gives npos, and substr then takes everything.
  return bytes.substr(0, bytes.find(kEndMarker));
}

std::string linesText(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " score line" : " score lines");
}

// Why a name cannot be restored, or empty.
std::string refusalOf(const Wanted& user, const std::string& folder) {
  // The order decides which reason is given: a user who is live but missing from the backup is
  // reported as missing from the backup.
  if (user.inBackup == 0) {
    return "'" + escapedForMessage(user.given) +
           "' is not in the user backup of " + folder;
  }
  if (user.inBackup > 1) {
    return "'" + escapedForMessage(user.given) + "' is in the user backup of " +
           folder + " " + std::to_string(user.inBackup) +
           " times; restore by hand the one that is meant";
  }
  if (user.live) {
    return "'" + escapedForMessage(user.given) +
           "' is in the live user file already";
  }
  return "";
}

std::string restoredCsv(const std::vector<Wanted>& users,
                        const std::string& folder, bool todayDate) {
  std::string csv = "name,record date,archived date,date written,from\r\n";
  for (const Wanted& user : users) {
    csv += csvField(user.name) + "," + csvField(user.writtenDate) + "," +
           csvField(user.archivedDate) + "," +
           (todayDate ? "today" : "as archived") + "," + csvField(folder) +
           "\r\n";
  }
  return csv;
}

// Raises what reading `found`'s file in records of `period` fields meets:
// 62 when it ends inside one (or holds none), 5 for a field too long.
void raiseUnlessWhole(Runtime& rt, const FieldSearch& found,
                      std::uint64_t period, const std::string& shown,
                      const std::string& what) {
  // Tested first, because the test below accepts any failure and would report an overlong field as
  // a file that ends too early.
  if (found.failure == kIllegalFunctionCall) {
    raiseFailureSaying(rt, kIllegalFunctionCall,
                       shown +
                           " holds a field of 32,767 bytes or more (at "
                           "byte " +
                           std::to_string(found.failedAt) + ")");
  }
  // With a period of 15, 32 fields are 2 whole records and 2 fields over, so the message says
  // "after 2 whole". No fields at all also counts as a failure; callers for which an empty file is
  // fine skip the call.
  if (found.failure != 0 || found.fields == 0 || found.fields % period != 0) {
    raiseFailureSaying(rt, kInputPastEndOfFile,
                       shown + " ends inside " + what + " (after " +
                           std::to_string(found.fields / period) +
                           " whole); nothing was taken from it");
  }
}

// Raises 75 when the viewed backup stopped being the file's bytes while it
// was read (cut shorter, or the disk failed): nothing is taken from it.
void refuseIfFaulted(Runtime& rt, const BackupView& viewed,
                     const std::string& shown) {
  if (viewed.faulted()) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       shown +
                           " could not be read whole, or was cut shorter "
                           "while it was read; nothing was changed");
  }
}

}  // namespace

// Leaves both channels open, as restoreUsers reads the live files through them later. The owners
// are taken from the opened files, so they belong to the very files that will be read.
LiveFiles openLiveFiles(Runtime& rt) {
  openChannel(rt, "User.suc", kUserChannel, ChannelMode::reading);
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  LiveFiles live;
  live.like = openedFileInfo(rt, kUserChannel);
  // Only the permission bits are kept; file type, set-user-ID and similar bits are dropped.
  live.like.mode &= 0777;
  live.trusted = {runUser(rt), currentDirectoryInfo(rt).owner, live.like.owner,
                  openedFileInfo(rt, kScoreChannel).owner};
  return live;
}

// Opens the archive directory first and then the folder inside it by name. Both are returned,
// because the archive is needed again when the live files are replaced.
SourceFolder holdSourceFolder(Runtime& rt, const std::string& from) {
  std::string path = from;
  // Trailing slashes would leave an empty name after the split below; a lone "/" is kept.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  std::string directory = rt.options.archiveDirectory;
  std::string name = path;
  // With an archive directory in the options, the whole of `from` is the name inside it. Otherwise
  // it is split at its last slash: "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b"
  // gives "." and "b".
  if (directory.empty()) {
    std::size_t slash = path.rfind('/');
    directory = slash == std::string::npos ? "."
                : slash == 0               ? "/"
                                           : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  SourceFolder source;
  source.archive = openArchive(rt, directory, false);
  std::string shown = joinPath(directory, name);
  if (!source.archive.top.held()) {
    raiseFailureSaying(rt, kFileNotFound,
                       "--from " + from + ": " + directory +
                           " is not there; name a folder of the archive");
  }
  FolderFound found =
      openFolder(rt, source.archive.top, name, false, shown, name,
                 "--from " + from + ": cannot open " + shown, &source.folder);
  if (found == FolderFound::missing) {
    raiseFailureSaying(rt, kFileNotFound,
                       "--from " + from + ": " + shown +
                           " is not there; name a folder of the archive");
  }
  if (found == FolderFound::notAFolder) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       "--from " + from + ": " + shown +
                           " is a symbolic link or no folder; refusing to "
                           "read through it (name the folder itself)");
  }
  learnIdentity(rt, source.folder,
                "--from " + from + ": cannot look at " + shown);
  return source;
}

// Steps 1 to 5 gather and check everything; the new files are first made in step 6, past the
// returns for refused names and for a dry run.
void restoreUsers(Runtime& rt, const RestoreRequest& request) {
  statementCheck(rt, at(1));
  refuseInterruptedRotation(rt);
  SourceFolder source = holdSourceFolder(rt, request.from);
  const std::string& folderName = source.folder.name();

  statementCheck(rt, at(2));
  const LiveFiles opened = openLiveFiles(rt);
  const FileInfo& like = opened.like;
  const std::vector<std::uint32_t>& trusted = opened.trusted;
  BackupFile userBackup = findBackup(rt, source.folder, kUserBackup);
  BackupFile scoreBackup = findBackup(rt, source.folder, kScoreBackup);

  // Each name once, in the order given.
  std::vector<Wanted> users;
  SoughtNames names;
  std::unordered_map<std::string, std::size_t> byName;
  for (const std::string& given : request.names) {
    std::string upper = upperCaseOf(given);
    // "Anna" and "ANNA" share one entry, which keeps the spelling given first. A name's number is
    // its index in `users`, so a hit's id can index the vector directly.
    if (byName.emplace(upper, users.size()).second) {
      names.add(upper, users.size());
      users.push_back({});
      users.back().given = given;
    }
  }
  // Taken once, so that all records restored with today's date carry the same one.
  const std::string today = dateTextOf(rt.platform.clock.now());
  // Started before the large reads, as the run starts its pool.
  const std::size_t cores = std::max<std::size_t>(rt.platform.cores, 1);
  TaskPool pool(cores - 1);

  statementCheck(rt, at(3));
  std::string scratch;
  {
    BackupView viewed;
    viewBackup(rt, source.folder, userBackup, trusted, pool, cores, &viewed);
    std::string_view bytes = viewed.bytes();
    FieldSearch found = searchFields(bytes, names, pool, cores);
    // Comes before the count is judged: bytes from a faulted view are not the file's, and would
    // otherwise be reported as a record cut short.
    refuseIfFaulted(rt, viewed, userBackup.path);
    raiseUnlessWhole(rt, found, kUserFields, userBackup.path, "a record");
    ScannedRecord record;
    std::array<std::string, kUserFields> scratches;
    for (const FieldHit& hit : found.hits) {
      // Only the first field of each 15 is a name: a hit on field 30 is the third record's name,
      // one on field 31 merely reads like it and is not counted. A second record of the same name
      // raises the count to 2 and is skipped, and refusalOf turns the name down later.
      if (hit.field % kUserFields != 0 || ++users[hit.id].inBackup > 1) {
        continue;
      }
      Wanted& user = users[hit.id];
      readRecordAt(bytes, hit.start, &record, &scratches);
      user.name = record.fields[0].value;
      user.archivedDate = record.fields[5].value;
      user.writtenDate = request.todayDate ? today : user.archivedDate;
      // Upper-cased because SoughtNames expects its names so; the score search below then matches
      // keys in any case.
      user.scoreKey = upperCaseOf(record.fields[1].value);
      for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const ScannedField& field = record.fields[i];
        // Index 5 is field 6, the record date, and the only field that can change. The new date
        // was not scanned from a file, so whether it stands without quotes is worked out from its
        // text.
        if (i == 5 && request.todayDate) {
          appendUserField(user.record, today, !needsQuotesWhenWritten(today),
                          scratch);
        } else {
          appendUserField(user.record, field.value, field.bare, scratch);
        }
      }
    }
    // Asked again because the records were copied out of the view after the first check, and a
    // page may have failed since.
    refuseIfFaulted(rt, viewed, userBackup.path);
  }
  statementCheck(rt, at(4));
  WholeFile liveUsers;
  readLive(rt, kUserChannel, pool, cores, &liveUsers);
  // An empty live user file is accepted here, as raiseUnlessWhole would refuse one without fields.
  // The bytes are kept whole in liveUsers, since the new file is made from them.
  if (std::string_view data = beforeMarker(liveUsers.bytes()); !data.empty()) {
    FieldSearch found = searchFields(data, names, pool, cores);
    raiseUnlessWhole(rt, found, kUserFields,
                     findChannel(rt, kUserChannel)->storedName, "a record");
    for (const FieldHit& hit : found.hits) {
      // Once true it stays true: a later hit in some other field of a record must not reset it.
      users[hit.id].live = users[hit.id].live || hit.field % kUserFields == 0;
    }
  }
  std::string refused;
  // All refusals are gathered into one message, so a request with several bad names shows them
  // together. A single one stops the whole restore, and none of the users is written.
  for (const Wanted& user : users) {
    if (std::string why = refusalOf(user, source.folder.path()); !why.empty()) {
      refused += (refused.empty() ? "" : "; ") + why;
    }
  }
  if (!refused.empty()) {
    rt.run.refused = true;
    rt.diagnostic = "cannot restore: " + refused + "; nothing was changed";
    return;
  }

  // The score lines of each restored user's key, in their order in the
  // backup; a key two users share gives its lines to each, as a run does.
  statementCheck(rt, at(5));
  {
    // Searched by distinct key, not by user. If users 0 and 2 have one key and user 1 another, the
    // keys are numbered 0 and 1, and usersOfKey holds {0, 2} and {1}.
    SoughtNames keys;
    std::unordered_map<std::string, std::size_t> keyIds;
    std::vector<std::vector<std::size_t>> usersOfKey;
    for (std::size_t i = 0; i < users.size(); ++i) {
      auto [it, added] = keyIds.emplace(users[i].scoreKey, usersOfKey.size());
      if (added) {
        keys.add(users[i].scoreKey, usersOfKey.size());
        usersOfKey.emplace_back();
      }
      usersOfKey[it->second].push_back(i);
    }
    BackupView viewed;
    viewBackup(rt, source.folder, scoreBackup, trusted, pool, cores, &viewed);
    std::string_view bytes = viewed.bytes();
    FieldSearch found = searchFields(bytes, keys, pool, cores);
    refuseIfFaulted(rt, viewed, scoreBackup.path);
    // A score backup without any field is fine: the users simply get no score lines. One that
    // holds only blanks has a failure set and is still refused.
    if (found.fields > 0 || found.failure != 0) {
      raiseUnlessWhole(rt, found, 2, scoreBackup.path, "a score line");
    }
    ScannedField key;
    ScannedField value;
    std::string keyScratch;
    std::string valueScratch;
    std::string line;
    std::string quoted;
    for (const FieldHit& hit : found.hits) {
      if (hit.field % 2 != 0) {
        continue;  // a value that reads as a key sought
      }
      scanScoreLine(bytes, hit.start, true, key, value, keyScratch,
                    valueScratch);
      // The line's own bytes, from the key's start to where the next field begins, are passed
      // along with the scanned fields. The result is copied to the users before the next hit,
      // which uses the same buffers again.
      std::string_view written = writtenScoreLine(
          key, value, bytes.substr(hit.start, value.next - hit.start), line,
          quoted);
      for (std::size_t i : usersOfKey[hit.id]) {
        users[i].scoreLines.append(written);
        ++users[i].scoreCount;
      }
    }
    refuseIfFaulted(rt, viewed, scoreBackup.path);
  }

  std::string addedUsers;
  std::string addedScores;
  std::uint64_t lines = 0;
  std::string notes;
  for (const Wanted& user : users) {
    addedUsers += user.record;
    addedScores += user.scoreLines;
    lines += user.scoreCount;
    DropReason reason =
        dropReasonOf(user.writtenDate, rt.platform.clock.now().date());
    // The note is due for any reason other than the month rule, and under the month rule only when
    // the age test drops the user. It is a warning; the restore goes on.
    if (reason != DropReason::monthRule ||
        ageTestDropsUser(rt, user.writtenDate)) {
      notes += "velmora-maint: '" + escapedForMessage(user.name) +
               "' keeps the record date " +
               escapedForMessage(user.writtenDate) +
               ", which the next run drops again; add the name to the "
               "--spare list, or restore it with --restore-date today\n";
    }
  }
  // The live score file is not searched for keys or checked for whole lines; its bytes are only
  // carried over.
  WholeFile liveScores;
  readLive(rt, kScoreChannel, pool, cores, &liveScores);
  // If 1000 live bytes have a marker at 999, the first 999 are kept and the added records begin
  // where the marker stood.
  const std::size_t userEnd = appendPosition(liveUsers.bytes());
  const std::size_t scoreEnd = appendPosition(liveScores.bytes());
  const std::string count =
      std::to_string(users.size()) + (users.size() == 1 ? " user" : " users");
  // Placed after all reads and refusals, so a dry run meets the same ones as a real restore up to
  // here.
  if (request.dryRun) {
    for (const Wanted& user : users) {
      sayLine(rt, user.name + " would be restored from " + folderName +
                      " with " + linesText(user.scoreCount) + ".");
    }
    rt.record.notes += notes + "velmora-maint: would restore " + count +
                       " from " + source.folder.path() + ", appending " +
                       std::to_string(addedUsers.size()) + " bytes to " +
                       findChannel(rt, kUserChannel)->storedName + " and " +
                       std::to_string(addedScores.size()) + " bytes (" +
                       linesText(lines) + ") to " +
                       findChannel(rt, kScoreChannel)->storedName +
                       "; nothing was changed (dry run)\n";
    return;
  }

  statementCheck(rt, at(6));
  // The kept parts are slices of liveUsers and liveScores, which therefore must not be cleared
  // before this returns.
  writeNewFiles(rt, pool,
                {"User.vlm", "User.suc", kNewUserChannel,
                 liveUsers.bytes().substr(0, userEnd), addedUsers},
                {"Score.vlm", "score.suc", kNewScoreChannel,
                 liveScores.bytes().substr(0, scoreEnd), addedScores});
  // A view whose pages could not all be read gave zeros for them: such new
  // files are never put in place.
  if (liveUsers.faulted()) {
    markReadFileChanged(rt, kUserChannel);
  }
  if (liveScores.faulted()) {
    markReadFileChanged(rt, kScoreChannel);
  }
  liveUsers.clear();  // a view goes before its file's handle
  liveScores.clear();
  closeAll(rt);
  // `like` was taken while the live user file was open, whose channel is no longer needed by now.
  // The returned folder is where the previous live files went, and the closing note names it.
  std::string folder = replaceLiveFiles(
      rt, source.archive,
      datedFolderName(rt.platform.clock.now().date(), 1) + "-restore",
      {{"restored.csv",
        restoredCsv(users, source.folder.path(), request.todayDate)}},
      like);
  // Said only after the replacement has returned, so no user is reported as restored when it
  // raises.
  for (const Wanted& user : users) {
    sayLine(rt, user.name + " was restored from " + folderName + " with " +
                    linesText(user.scoreCount) + ".");
  }
  rt.record.notes += notes + "velmora-maint: " + count + " restored from " +
                     source.folder.path() + " with " + linesText(lines) +
                     "; the live files from before are in " + folder + "\n";
}
