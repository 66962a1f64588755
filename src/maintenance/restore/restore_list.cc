/*
 * Turns the text of a list into names by how it begins: a CSV header sends it through a small
 * quote-aware scanner that keeps first cells, and other text goes to spareNamesOf.
 */
#include "maintenance/restore/restore_list.h"

#include "maintenance/archive/spare_list.h"

namespace {

constexpr std::string_view kCsvHeader = "name,record date,line";

// The first cell of each row after the header, as a CSV reader gives it.
std::vector<std::string> firstCells(std::string_view text) {
  std::vector<std::string> names;
  std::string cell;
  bool quoted = false;
  bool inFirst = true;
  bool header = true;
  auto endRow = [&] {
    // An empty cell adds no name, which also covers the extra endRow call after a text that
    // already ended in a line end.
    if (!header && !cell.empty()) {
      // csvField puts a ' before what a spreadsheet would take for a
      // formula.
      if (cell.size() > 1 && cell[0] == '\'' &&
          std::string_view("=+-@\t\r").find(cell[1]) !=
              std::string_view::npos) {
        cell.erase(0, 1);
      }
      names.push_back(cell);
    }
    header = false;
    cell.clear();
    inFirst = true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        // The pair is consumed in later cells too; otherwise its first quote would end the quoting
        // and a comma or line end after it would split the row.
        cell += inFirst ? "\"" : "";
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else if (inFirst) {
        cell += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      inFirst = false;
    } else if (c == '\n') {
      endRow();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else if (inFirst) {
      cell += c;
    }
  }
  endRow();
  return names;
}

}  // namespace

std::vector<std::string> restoreNamesOf(std::string_view text) {
  if (text.substr(0, kCsvHeader.size()) == kCsvHeader) {
    return firstCells(text);
  }
  return spareNamesOf(text);
}
