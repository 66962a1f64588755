/*
 * Turns the record of a rotation or replacement into text and back, and keeps that text as a file
 * beside the data. The lines have a fixed order: header, folder if there is one, renames, placed
 * records, end. Writer and reader both spell out the line format, so a change on one side needs
 * the same change on the other. Reading looks at the file's kind, owner, mode and size first, then
 * at the text, and fills the caller's journal only when the whole text has passed.
 */
#include "maintenance/rotation/rotation_journal.h"

#include <charconv>

#include "services/files/durable_file.h"
#include "services/files/file_ops.h"
#include "services/files/held_folder.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/runtime/runtime.h"
#include "services/text/text.h"

namespace {

constexpr std::string_view kHeader = "velmora-maint rotation journal 1";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kManifestHeader = "velmora-maint manifest 1";
// Four lines of names and numbers; anything larger is not ours.
constexpr std::size_t kMaxJournalSize = 4096;

// Splits at each single space, so "a  b" gives an empty word in the middle and fails a later
// check, while an empty line gives no words at all. The words are views into the caller's text and
// must not outlive it.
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

// Takes the word only when it is a decimal number from end to end: "3x0" stops at the x, a minus
// sign is no unsigned number, and one too large for 64 bits is an error. A refused word may still
// have changed `*value`.
bool numberOf(std::string_view word, std::uint64_t* value) {
  auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), *value);
  return error == std::errc() && end == word.data() + word.size() &&
         !word.empty();
}

// A path or name as one word: bytes that are no plain visible ASCII, and
// '%', as %XX.
std::string escapedWord(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string word;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Space and line end are among the escaped bytes, so the result stays one word on one line;
    // '%' becomes %25, which keeps the way back unambiguous.
    if (byte <= 0x20 || byte >= 0x7f || c == '%') {
      word += '%';
      word += kHex[byte >> 4];
      word += kHex[byte & 15];
    } else {
      word += c;
    }
  }
  return word;
}

bool unescapedWord(std::string_view word, std::string* text) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
  };
  text->clear();
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      text->push_back(word[i]);
      continue;
    }
    // Both digits must be there: "%2" has size 2, so at i = 0 it is refused, while "%2f" has size
    // 3 and passes. Capital digits are refused, since escapedWord writes small ones.
    if (i + 2 >= word.size() || digit(word[i + 1]) < 0 ||
        digit(word[i + 2]) < 0) {
      return false;
    }
    text->push_back(
        static_cast<char>(digit(word[i + 1]) * 16 + digit(word[i + 2])));
    i += 2;
  }
  // An empty result is refused, so neither a folder's name nor its archive can be empty.
  return !text->empty();
}

// The folder line of a replacement: its name must be one name of the
// archive, never a way out of it.
bool parseFolder(const std::vector<std::string_view>& words,
                 JournalFolder* folder) {
  // The name is judged after unescaping, so a slash written as %2f is found too. The archive is a
  // whole path and may hold slashes.
  return words.size() == 5 && words[0] == "folder" &&
         numberOf(words[1], &folder->device) &&
         numberOf(words[2], &folder->inode) &&
         unescapedWord(words[3], &folder->name) &&
         folder->name.find('/') == std::string::npos && folder->name != "." &&
         folder->name != ".." && unescapedWord(words[4], &folder->archive);
}

// Whether the steps are those of their kind, in the table's order: a
// replacement moves each original into its folder as its backup.
bool stepsInOrder(const RotationJournal& journal) {
  if (journal.steps.size() != kRotationRenames.size()) {
    return false;
  }
  for (std::size_t i = 0; i < journal.steps.size(); ++i) {
    const JournalStep& step = journal.steps[i];
    const RotationRename& rename = kRotationRenames[i];
    // Steps come in pairs, the original at 0 and 2, the new file that takes its live name at 1 and
    // 3.
    bool original = i % 2 == 0;
    if (!journal.replacement) {
      if (step.intoFolder) {
        return false;
      }
      continue;
    }
    // The old name is compared in upper case, because an original is recorded in the letter case
    // it was found in; the new name is the run's own and must match exactly.
    if (step.file.isNew == original || step.intoFolder != original ||
        upperCaseOf(step.from) != storedForm(rename.from) ||
        step.to != storedForm(rename.to)) {
      return false;
    }
  }
  return true;
}

bool isHash(std::string_view word) {
  return word.size() == 64 &&
         word.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

bool isPlacedRecordName(std::string_view name) {
  return name == "restored.csv" || name == "undone.txt";
}

// The folder line goes before the renames and the place lines after them, because parseJournal
// refuses any other order. A step reads like "rename User.Suc USER.TCR original 2049 11 300", with
// the hash as an eighth word for a new file.
std::string journalText(const RotationJournal& journal) {
  std::string text = std::string(kHeader) + "\n";
  if (journal.replacement) {
    const JournalFolder& folder = journal.folder;
    text += "folder " + std::to_string(folder.device) + " " +
            std::to_string(folder.inode) + " " + escapedWord(folder.name) +
            " " + escapedWord(folder.archive) + "\n";
  }
  for (const JournalStep& step : journal.steps) {
    const JournalFile& f = step.file;
    text += (step.intoFolder ? "move " : "rename ") + step.from + " " +
            step.to + " " + (f.isNew ? "new " : "original ") +
            std::to_string(f.device) + " " + std::to_string(f.inode) + " " +
            std::to_string(f.size);
    if (f.isNew) {
      text += " " + f.sha256;
    }
    text += "\n";
  }
  for (const std::string& name : journal.placed) {
    text += "place " + name + "\n";
  }
  return text + std::string(kEnd) + "\n";
}

std::string manifestText(const RotationJournal& journal) {
  std::string text = std::string(kManifestHeader) + "\r\n";
  for (const JournalStep& step : journal.steps) {
    // Originals are left out: what remains are the new files under their live names, in the order
    // parseManifest asks for.
    if (step.file.isNew) {
      text += step.to + " " + std::to_string(step.file.size) + " " +
              step.file.sha256 + "\r\n";
    }
  }
  return text;
}

// There is no end line here, so a text cut between two lines is found by the number of files, and
// one cut inside a line by the missing CR LF. `*files` is set only after the names and their order
// have matched too.
bool parseManifest(std::string_view text, std::vector<ManifestFile>* files) {
  std::vector<ManifestFile> read;
  bool header = false;
  while (!text.empty()) {
    std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      return false;
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    if (!header) {
      if (line != kManifestHeader) {
        return false;
      }
      header = true;
      continue;
    }
    std::vector<std::string_view> words = wordsOf(line);
    ManifestFile file;
    if (words.size() != 3 || !numberOf(words[1], &file.size) ||
        !isHash(words[2])) {
      return false;
    }
    file.name = words[0];
    file.sha256 = words[2];
    read.push_back(std::move(file));
  }
  if (read.size() != kRotationPairs.size()) {
    return false;
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].name != storedForm(kRotationPairs[i].live)) {
      return false;
    }
  }
  *files = std::move(read);
  return true;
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
    if (!words.empty() && words[0] == "folder") {
      // The folder may come once, and before any rename.
      if (read.replacement || !read.steps.empty() ||
          !parseFolder(words, &read.folder)) {
        return false;
      }
      read.replacement = true;
      continue;
    }
    if (!words.empty() && words[0] == "place") {
      // Only the replacement's own record, after the renames.
      if (!read.replacement || words.size() != 2 ||
          read.steps.size() != kRotationRenames.size() ||
          !isPlacedRecordName(words[1])) {
        return false;
      }
      read.placed.emplace_back(words[1]);
      continue;
    }
    // Only names of the rotation, so that nothing a journal says can reach
    // a file outside them.
    bool move = !words.empty() && words[0] == "move";
    // The count is checked first, as the words up to the seventh are read below. A rename after a
    // place line is refused, because placing comes last.
    if (words.size() < 7 || (words[0] != "rename" && !move) ||
        !isRotationName(words[1]) || !isRotationName(words[2]) ||
        !read.placed.empty()) {
      return false;
    }
    JournalStep step;
    step.from = words[1];
    step.to = words[2];
    step.intoFolder = move;
    step.file.isNew = words[3] == "new";
    // An original has 7 words and a new file 8, the last being its hash; a hash after an original,
    // or a new file without one, is refused.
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
  // Without the end line the text may have lost its tail at a line's end, where each line left
  // still looks whole.
  if (!ended || !stepsInOrder(read)) {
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
  // The journal's name must be on the disk too before anything is renamed; otherwise a power loss
  // could leave renamed files and no journal to explain them.
  syncDirectory(rt);
}

std::string findJournal(Runtime& rt) {
  return findStoredName(rt, completeName(kJournalName));
}

// Raises when the file itself is not one to be read as a journal, and returns false only for text
// that does not parse, so a caller can tell the two apart.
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
    // Any right for group or others is enough to refuse: 0644 leaves 0044 under the mask, 0600
    // leaves nothing. A size of exactly 4096 still passes.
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
  // Puts the removal on the disk, so that a power loss does not bring back the journal of a
  // finished rotation.
  syncDirectory(rt);
}
