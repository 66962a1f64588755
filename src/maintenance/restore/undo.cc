/*
 * Puts the files from before a run back live, provided the live files still have the sizes and
 * hashes that run recorded. undoRun moves from checks to changes: it reads the manifest, hashes
 * the live files through their open channels and loads both backups whole, and only then writes
 * new files and has them put in place. The refusals it raises itself all come before the first
 * write, so the order of the phases matters.
 */
#include "maintenance/restore/undo.h"

#include <algorithm>
#include <vector>

#include "maintenance/common/statements.h"
#include "maintenance/restore/backup_reading.h"
#include "maintenance/restore/new_files.h"
#include "maintenance/restore/restore.h"
#include "maintenance/rotation/recovery.h"
#include "maintenance/rotation/recovery_steps.h"
#include "maintenance/rotation/replacement.h"
#include "maintenance/rotation/rotation_journal.h"
#include "platform/digest.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/files/field_read.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"
#include "services/runtime/program.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kRestoreUnit, statement};
}

// 1 MiB, the most liveFileOf asks for at once, so hashing a large file needs no buffer of its
// size.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The size and SHA-256 of the file of an open reading channel.
ManifestFile liveFileOf(Runtime& rt, int channel) {
  ManifestFile file;
  file.name = findChannel(rt, channel)->storedName;
  std::string piece(kPiece, 0);
  Sha256 hash;
  for (;;) {
    // A failed read is raised before an empty block is taken for the end of the file; otherwise
    // the hash of a part could pass for that of the whole.
    BulkRead read = readChannelBlock(rt, channel, piece.data(), piece.size());
    if (read.failed) {
      raiseKeptReadFailure(rt, channel);
    }
    if (read.bytes == 0) {
      break;
    }
    hash.update(piece.data(), read.bytes);
    file.size += read.bytes;
  }
  file.sha256 = hash.hexDigest();
  return file;
}

}  // namespace

void undoRun(Runtime& rt, const std::string& from, bool dryRun) {
  statementCheck(rt, at(40));
  // Comes before the live files are opened, since after a half-done rotation the live names may be
  // missing or hold a mix of old and new files.
  refuseInterruptedRotation(rt);
  SourceFolder source = holdSourceFolder(rt, from);
  const HeldFolder& folder = source.folder;

  statementCheck(rt, at(41));
  const LiveFiles opened = openLiveFiles(rt);
  const FileInfo& like = opened.like;
  const std::vector<std::uint32_t>& trusted = opened.trusted;
  std::string text;
  std::vector<ManifestFile> made;
  if (!readFolderFile(rt, folder, "manifest.txt", trusted, &text)) {
    raiseFailureSaying(rt, kFileNotFound,
                       folder.path() +
                           " holds no manifest.txt (a run of an earlier "
                           "version, or no run's folder), so nothing tells "
                           "whether the live files are still those it made; "
                           "nothing was changed; bring its users back with "
                           "--restore-list " +
                           joinPath(folder.path(), "dropped.csv") + " --from " +
                           folder.path());
  }
  if (!parseManifest(text, &made)) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       joinPath(folder.path(), "manifest.txt") +
                           " is damaged; nothing was changed");
  }
  // Both backups are looked up before the live files are read through, so the long hashing is not
  // begun for a folder that lacks one.
  BackupFile userBackup = findBackup(rt, folder, kUserBackup);
  BackupFile scoreBackup = findBackup(rt, folder, kScoreBackup);

  // The live files must be exactly those the run made: the product's
  // writes since then would be lost.
  statementCheck(rt, at(42));
  std::string changed;
  const int channels[] = {kUserChannel, kScoreChannel};
  // Manifest entries and channels are paired by position, the user file first and the score file
  // second.
  for (std::size_t i = 0; i < made.size(); ++i) {
    ManifestFile live = liveFileOf(rt, channels[i]);
    // The hash catches a rewrite that kept the length: 640 bytes then and 640 now with another
    // digest is reported with ", other bytes". Differences are gathered over the whole loop, so
    // one message can name both files.
    if (live.size != made[i].size || live.sha256 != made[i].sha256) {
      changed += (changed.empty() ? "" : " and ") + live.name + " (" +
                 std::to_string(made[i].size) + " bytes then, " +
                 std::to_string(live.size) + " now" +
                 (live.size == made[i].size ? ", other bytes" : "") + ")";
    }
  }
  if (!changed.empty()) {
    raiseFailureSaying(
        rt, kPathFileAccessError,
        "cannot undo the run of " + folder.path() + ": " + changed +
            " changed since it made " +
            (changed.find(" and ") == std::string::npos ? "it" : "them") +
            " (the product wrote to the live files), and an undo would lose "
            "that; nothing was changed; bring back the users it dropped "
            "with --restore-list " +
            joinPath(folder.path(), "dropped.csv") + " --from " +
            folder.path());
  }
  statementCheck(rt, at(43));
  // At least 1, because with 0 cores the subtraction below would wrap round to a huge pool; 8
  // cores give a pool of 7.
  const std::size_t cores = std::max<std::size_t>(rt.platform.cores, 1);
  TaskPool pool(cores - 1);
  LargeBuffer users;
  readBackup(rt, folder, userBackup, trusted, pool, cores, &users,
             BackupBytes::all);
  LargeBuffer scores;
  readBackup(rt, folder, scoreBackup, trusted, pool, cores, &scores,
             BackupBytes::all);
  // Placed after both backups are read, so a dry run also meets the failures of reading them and
  // can give their true sizes, but before anything is written.
  if (dryRun) {
    sayLine(rt, "would make " + userBackup.path + " (" +
                    std::to_string(users.size()) + " bytes) and " +
                    scoreBackup.path + " (" + std::to_string(scores.size()) +
                    " bytes) the live files again");
    rt.record.notes += "velmora-maint: would undo the run of " + folder.path() +
                       "; nothing was changed (dry run)\n";
    return;
  }
  statementCheck(rt, at(44));
  writeNewFiles(rt, pool, {"User.vlm", "User.suc", kNewUserChannel, users, {}},
                {"Score.vlm", "score.suc", kNewScoreChannel, scores, {}});
  // liveFileOf looks its channel up, so all comparing with the live files has to be done before
  // this.
  closeAll(rt);
  std::string aside = replaceLiveFiles(
      rt, source.archive,
      datedFolderName(rt.platform.clock.now().date(), 1) + "-undone",
      {{"undone.txt", "the run of " + folder.path() + " was undone\r\n"}},
      like);
  sayLine(rt,
          "the run of " + folder.name() +
              " is undone: USER.SUC and SCORE.SUC are the files from before "
              "it again");
  rt.record.notes += "velmora-maint: undid the run of " + folder.path() +
                     "; the live files it made are in " + aside + "\n";
}
