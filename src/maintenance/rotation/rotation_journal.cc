#include "maintenance/rotation/rotation_journal.h"

#include <charconv>

#include "services/files/durable_file.h"
#include "services/files/file_ops.h"
#include "services/files/held_folder.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/runtime/runtime.h"

namespace {

constexpr std::string_view kHeader = "velmora-maint rotation journal 1";
constexpr std::string_view kEnd = "end";
// Four lines of names and numbers; anything larger is not ours.
constexpr std::size_t kMaxJournalSize = 4096;

std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    std::size_t space = line.find(' ');
    words.push_back(line.substr(0, space));
    line = space == std::string_view::npos ? std::string_view()
                                           : line.substr(space + 1);
  }
  return words;
}

bool numberOf(std::string_view word, std::uint64_t* value) {
  auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), *value);
  return error == std::errc() && end == word.data() + word.size() &&
         !word.empty();
}

bool isHash(std::string_view word) {
  return word.size() == 64 &&
         word.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string journalText(const RotationJournal& journal) {
  std::string text = std::string(kHeader) + "\n";
  for (const JournalStep& step : journal.steps) {
    const JournalFile& f = step.file;
    text += "rename " + step.from + " " + step.to + " " +
            (f.isNew ? "new " : "original ") + std::to_string(f.device) + " " +
            std::to_string(f.inode) + " " + std::to_string(f.size);
    if (f.isNew) {
      text += " " + f.sha256;
    }
    text += "\n";
  }
  return text + std::string(kEnd) + "\n";
}

bool parseJournal(std::string_view text, RotationJournal* journal) {
  RotationJournal read;
  bool header = false;
  bool ended = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos || ended) {
      return false;  // cut short, or something after the end
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!header) {
      if (line != kHeader) {
        return false;
      }
      header = true;
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    std::vector<std::string_view> words = wordsOf(line);
    // Only names of the rotation, so that nothing a journal says can reach
    // a file outside them.
    if (words.size() < 7 || words[0] != "rename" || !isRotationName(words[1]) ||
        !isRotationName(words[2])) {
      return false;
    }
    JournalStep step;
    step.from = words[1];
    step.to = words[2];
    step.file.isNew = words[3] == "new";
    if ((!step.file.isNew && words[3] != "original") ||
        words.size() != (step.file.isNew ? 8u : 7u) ||
        !numberOf(words[4], &step.file.device) ||
        !numberOf(words[5], &step.file.inode) ||
        !numberOf(words[6], &step.file.size)) {
      return false;
    }
    if (step.file.isNew) {
      if (!isHash(words[7])) {
        return false;
      }
      step.file.sha256 = words[7];
    }
    read.steps.push_back(std::move(step));
  }
  if (!ended || read.steps.size() != kRotationRenames.size()) {
    return false;
  }
  *journal = std::move(read);
  return true;
}

void writeJournal(Runtime& rt, const RotationJournal& journal) {
  // Half a journal must not be taken for one: nothing was renamed yet.
  if (!createWholeFile(
          rt, kJournalName, journalText(journal),
          std::string("cannot write the rotation journal ") + kJournalName)) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       std::string(kJournalName) +
                           " appeared during the run; nothing was rotated");
  }
  syncDirectory(rt);
}

std::string findJournal(Runtime& rt) {
  return findStoredName(rt, completeName(kJournalName));
}

bool readJournal(Runtime& rt, const std::string& stored,
                 RotationJournal* journal) {
  FileInfo entry = storedEntry(rt, stored);
  std::string notOurs;
  if (entry.kind != FileKind::regular || entry.links != 1) {
    notOurs = "is not a regular file of one name";
  } else if (entry.owner != runUser(rt)) {
    notOurs = "belongs to user " + std::to_string(entry.owner) +
              ", not to the user this runs as";
  } else if ((entry.mode & 0077) != 0 || entry.size > kMaxJournalSize) {
    notOurs = "is not a journal this program wrote";
  }
  if (!notOurs.empty()) {
    raiseFailureSaying(rt, kPathFileAccessError,
                       stored + " " + notOurs +
                           "; nothing was touched; look at it and remove it "
                           "if no rotation was interrupted here");
  }
  return parseJournal(readStoredFile(rt, stored, entry, kMaxJournalSize + 1),
                      journal);
}

void removeJournal(Runtime& rt) {
  removeFile(rt, kJournalName);
  syncDirectory(rt);
}
