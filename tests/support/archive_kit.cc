/*
 * Builds a month of sample live files whose dates are reckoned from today, so the records never
 * age across the month rule, and offers helpers to list a folder and unpack gzip data.
 */
#include "tests/support/archive_kit.h"

#include <algorithm>
#include <filesystem>

#include "platform/gzip.h"

std::string recent() {
  return dateDaysAgo(1);
}
std::string old() {
  return dateMonthsFromToday(-3, 1);
}

std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order, and tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void writeMonth(const TestDirectory& dir) {
  dir.write("user.suc", userRecord("Anna", "ann", recent()) +
                            userRecord("Bob", "bob", old()) +
                            userRecord("Cleo", "cleo", recent()) +
                            userRecord("Dan", "dan", old()));
  // BOB differs from Bob's key in case only: both lines go with him.
  dir.write("score.suc", "ann,1\r\nbob,2\r\nBOB,3\r\ncleo,4\r\ndan,5\r\n");
}

std::string restored(const std::string& packed) {
  std::string out;
  if (newGzipRestorer()->pass(packed.data(), packed.size(), true, &out) != 0) {
    return "(no gzip data)";
  }
  return out;
}
