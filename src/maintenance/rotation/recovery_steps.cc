/*
 * Small helpers that rename or report, judge who may write or own, compare a file with its journal
 * entry and pick a free name; they share no state beyond the Runtime handed in.
 */
#include "maintenance/rotation/recovery_steps.h"

#include "maintenance/rotation/rotation_journal.h"
#include "services/files/durable_file.h"
#include "services/files/file_ops.h"
#include "services/files/held_folder.h"
#include "services/files/names.h"
#include "services/runtime/runtime.h"

void sayLine(Runtime& rt, const std::string& line) {
  std::string text = line + "\n";
  rt.platform.terminal.writeStdout(text.data(), text.size());
}

std::string renameText(const std::string& from, const std::string& to) {
  return from + " to " + to;
}

void renameSaying(Runtime& rt, bool dryRun, const std::string& from,
                  const std::string& to) {
  if (dryRun) {
    sayLine(rt, "would rename " + renameText(from, to));
    return;
  }
  // The line follows the rename, so a rename that raises is not reported as done.
  renameFile(rt, from, to);
  sayLine(rt, "renamed " + renameText(from, to));
}

bool othersMayWrite(const FileInfo& directory) {
  // Octal, the write bits of group and others: mode 0775 leaves 0020 and counts, 0755 leaves 0.
  constexpr std::uint32_t kWritableByOthers = 0022;
  return (directory.mode & kWritableByOthers) != 0;
}

bool trustedOwner(Runtime& rt, const FileInfo& directory, std::uint32_t owner,
                  std::optional<std::uint32_t> alsoTrusted) {
  // An absent `alsoTrusted` equals no owner, so it lets nothing more through.
  return owner == runUser(rt) || owner == directory.owner ||
         owner == alsoTrusted;
}

bool bytesMatch(Runtime& rt, const std::string& stored,
                const JournalFile& expected) {
  FileInfo file;
  file.device = expected.device;
  file.inode = expected.inode;
  file.size = expected.size;
  std::string hash;
  return storedFileDigest(rt, stored, file, &hash) && hash == expected.sha256;
}

std::string asideName(Runtime& rt, const char* name, const char* tag) {
  std::string base = std::string(name) + "." + tag;
  // The first try has no number, so with NAME.TAG taken the next is NAME.TAG-2; the name is not
  // reserved.
  for (int attempt = 1;; ++attempt) {
    std::string candidate =
        attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (findStoredName(rt, completeName(candidate)).empty()) {
      return candidate;
    }
  }
}
