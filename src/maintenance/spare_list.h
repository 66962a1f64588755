// The --spare list: names of users carried over whatever their record
// date, one a line, compared as the run compares names.
#ifndef VELMORA_MAINTENANCE_SPARE_LIST_H_
#define VELMORA_MAINTENANCE_SPARE_LIST_H_

#include <string>
#include <string_view>
#include <vector>

class FileSystem;

/// The names of a list's text, upper-cased, sorted, each once. A line gives
/// its first field as the field read gives it (spaces before it skipped, in
/// double quotes when it holds a comma or blanks at its end); blanks after
/// an unquoted name are a typing slip and dropped; empty lines and lines
/// whose first non-blank byte is '#' give nothing.
std::vector<std::string> spareNamesOf(std::string_view text);

/// Reads the list at `path` into `names`; empty on success, otherwise why
/// the list could not be read (missing, unreadable, not a regular file).
std::string loadSpareList(FileSystem& files, const std::string& path,
                          std::vector<std::string>* names);

#endif  // VELMORA_MAINTENANCE_SPARE_LIST_H_
