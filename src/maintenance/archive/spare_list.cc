#include "maintenance/archive/spare_list.h"

#include <algorithm>
#include <limits>

#include "maintenance/common/memory_budget.h"
#include "services/files/channels.h"
#include "services/files/durable_file.h"
#include "services/text/text.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Beside a name's bytes: its string, the room the list grows into, and the
// heap's count of a block.
constexpr std::uint64_t kMemoryPerName = 2 * sizeof(std::string) + 16;

// Takes a list's bytes as they come, in pieces of any size, and gives the
// name of each line as it ends, holding no more than one name of at most
// `longest` bytes. A line is its bytes before LF without one CR at its end.
class NameScanner {
 public:
  explicit NameScanner(std::size_t longest) : longest_(longest) {}

  /// Calls `name(text)` for each line that ends in `bytes` and has a name;
  /// false at the first name longer than `longest`, on `line()`.
  template <class Name>
  bool take(std::string_view bytes, Name&& name) {
    for (char c : bytes) {
      if (crHeld_) {
        crHeld_ = false;
        if (c == '\n') {
          if (!endLine(name)) {
            return false;
          }
          continue;
        }
        if (!step('\r')) {
          return false;
        }
      }
      if (c == '\r' && (state_ == State::quoted || state_ == State::bare ||
                        state_ == State::lead)) {
        crHeld_ = true;  // the line's end, or a byte of the name
        continue;
      }
      if (c == '\n') {
        if (!endLine(name)) {
          return false;
        }
        continue;
      }
      if (!step(c)) {
        return false;
      }
    }
    return true;
  }

  /// The end of the text: the last line, which needs no line end.
  template <class Name>
  bool finish(Name&& name) {
    crHeld_ = false;
    return endLine(name);
  }

  /// The line being read, from 1.
  std::uint64_t line() const { return line_; }

 private:
  // Before the name, in it (quoted or not), or past its end.
  enum class State : std::uint8_t { lead, quoted, bare, skip };

  bool add(char c) {
    if (name_.size() >= longest_) {
      return false;
    }
    name_ += c;
    return true;
  }

  bool step(char c) {
    switch (state_) {
      case State::lead:
        if (isBlank(c)) {
          return true;
        }
        if (c == '#') {
          state_ = State::skip;
          return true;
        }
        if (c == '"') {
          state_ = State::quoted;
          return true;
        }
        state_ = State::bare;
        return step(c);
      case State::quoted:
        if (c == '"') {
          state_ = State::skip;
          return true;
        }
        return add(c);
      case State::bare:
        if (c == ',') {
          state_ = State::skip;
          return true;
        }
        if (isBlank(c)) {
          // Kept only if more of the name follows; counted, not held, past
          // the longest a name may be.
          if (blanks_.size() <= longest_) {
            blanks_ += c;
          }
          return true;
        }
        if (!blanks_.empty()) {
          if (name_.size() + blanks_.size() > longest_) {
            return false;
          }
          name_ += blanks_;
          blanks_.clear();
        }
        return add(c);
      case State::skip:
        return true;
    }
    return true;
  }

  template <class Name>
  bool endLine(Name& name) {
    if (!name_.empty()) {
      name(name_);
    }
    name_.clear();
    blanks_.clear();
    state_ = State::lead;
    ++line_;
    return true;
  }

  std::size_t longest_;
  State state_ = State::lead;
  bool crHeld_ = false;
  std::string name_;
  std::string blanks_;  ///< after the name so far, unquoted
  std::uint64_t line_ = 1;
};

void sortOnce(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

std::vector<std::string> spareNamesOf(std::string_view text) {
  std::vector<std::string> names;
  NameScanner scanner(std::numeric_limits<std::size_t>::max());
  auto keep = [&names](const std::string& name) {
    names.push_back(upperCaseOf(name));
  };
  scanner.take(text, keep);
  scanner.finish(keep);
  sortOnce(names);
  return names;
}

std::uint64_t spareNamesMemory(const std::vector<std::string>& names) {
  std::uint64_t bytes = 0;
  for (const std::string& name : names) {
    bytes += name.size() + kMemoryPerName;
  }
  return bytes;
}

std::string loadSpareList(Platform& platform, const std::string& path,
                          std::vector<std::string>* names,
                          std::uint64_t budget) {
  // What the names may take: the budget beyond the least a run works in.
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  if (budget != 0) {
    room =
        budget > smallestMemoryBudget() ? budget - smallestMemoryBudget() : 0;
  }
  std::vector<std::string> read;
  std::uint64_t held = 0;
  bool tooMany = false;
  auto keep = [&](const std::string& text) {
    held += text.size() + kMemoryPerName;
    if (held > room) {
      tooMany = true;
      return;
    }
    read.push_back(upperCaseOf(text));
  };
  NameScanner scanner(kMaxFieldLength);
  bool fits = true;
  std::uint64_t size = 0;
  std::string why = readRegularFile(
      platform, path,
      [&](std::string_view piece) {
        fits = scanner.take(piece, keep);
        return fits && !tooMany;
      },
      &size);
  if (why.empty() && fits && !tooMany) {
    fits = scanner.finish(keep);
  }
  if (!why.empty()) {
    return why;
  }
  if (!fits) {
    return "the name on line " + std::to_string(scanner.line()) + " is " +
           "32,767 bytes or more, longer than a field may be; shorten or "
           "remove it";
  }
  if (tooMany) {
    std::string left = memorySizeText(room);
    if (left.back() >= '0' && left.back() <= '9') {
      left += " bytes";
    }
    return "it is " + std::to_string(size) +
           " bytes, and its names need more memory than the budget of " +
           memorySizeText(budget) + " leaves them beside the " +
           memorySizeText(smallestMemoryBudget()) + " a run needs (" + left +
           "); shorten it, or give the run more memory (--memory)";
  }
  sortOnce(read);
  *names = std::move(read);
  return "";
}
