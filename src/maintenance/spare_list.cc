/*
 * Turns the text of a spare list into a sorted set of upper-case names. loadSpareList opens the
 * file, checks its kind, reads it whole and hands the text to spareNamesOf, which cuts it into
 * lines and takes one name from each through nameOfLine. The caller's vector is assigned only
 * after a complete read, so a failure leaves it as it was.
 */
#include "maintenance/spare_list.h"

#include <algorithm>

#include "platform/platform.h"
#include "services/files/file_errors.h"
#include "services/text/text.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string nameOfLine(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && isBlank(line[at])) {
    ++at;
  }
  line.remove_prefix(at);
  if (line.empty() || line.front() == '#') {
    return {};
  }
  if (line.front() == '"') {
    std::size_t close = line.find('"', 1);
    // The count is close - 1 because the name starts at index 1: in "Dan " with its quotes, close
    // is 5 and four characters are taken. Without a closing quote the rest of the line is the
    // name.
    return std::string(line.substr(1, close == std::string_view::npos
                                          ? std::string_view::npos
                                          : close - 1));
  }
  std::string_view name = line.substr(0, line.find(','));
  while (!name.empty() && isBlank(name.back())) {
    name.remove_suffix(1);
  }
  return std::string(name);
}

}  // namespace

std::vector<std::string> spareNamesOf(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end uses up the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (std::string name = nameOfLine(line); !name.empty()) {
      names.push_back(upperCaseOf(name));
    }
  }
  // unique removes only neighbouring equals, so the sort must come first; upper-casing before it
  // makes eve and EVE one name.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string loadSpareList(FileSystem& files, const std::string& path,
                          std::vector<std::string>* names) {
  // Splits the path for openInFolder: "list" gives folder ".", "/list" gives "/", and "a/b/list"
  // gives "a/b".
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int handle = files.openInFolder(folder, name, OpenMode::readOnly);
  if (handle < 0) {
    return errorText(-handle);
  }
  std::string why;
  FileInfo info;
  if (int status = files.info(handle, &info); status < 0) {
    why = errorText(-status);
  } else if (info.kind != FileKind::regular) {
    // A FIFO would hold the run, a device never end.
    why = "not a regular file";
  }
  std::string text;
  char block[64 * 1024];
  while (why.empty()) {
    long got = files.read(handle, block, sizeof block);
    if (got < 0) {
      why = errorText(static_cast<int>(-got));
    } else if (got == 0) {
      break;
    } else {
      text.append(block, static_cast<std::size_t>(got));
    }
  }
  files.close(handle);
  if (why.empty()) {
    *names = spareNamesOf(text);
  }
  return why;
}
