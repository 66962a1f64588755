// The --spare list: names of users carried over whatever their record
// date, one a line, compared as the run compares names.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_SPARE_LIST_H_
#define VELMORA_MAINTENANCE_ARCHIVE_SPARE_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Platform;

/// The names of a list's text, upper-cased, sorted, each once. A line gives
/// its first field as the field read gives it (spaces before it skipped, in
/// double quotes when it holds a comma or blanks at its end); blanks after
/// an unquoted name are a typing slip and dropped; empty lines and lines
/// whose first non-blank byte is '#' give nothing.
std::vector<std::string> spareNamesOf(std::string_view text);

/// What `names` take in memory, as the run's budget counts them.
std::uint64_t spareNamesMemory(const std::vector<std::string>& names);

/// Reads the list at `path` into `names`, line by line, as `spareNamesOf`
/// reads a text; empty on success, otherwise why the list could not be
/// read: missing, unreadable, not a regular file, a name longer than a
/// field may be (naming its line), or, with a memory `budget` (0: none),
/// names that would take more of it than a run leaves beside its own
/// least need (saying the list's size and the budget). Memory: the names,
/// a block and one name being read.
std::string loadSpareList(Platform& platform, const std::string& path,
                          std::vector<std::string>* names,
                          std::uint64_t budget = 0);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_SPARE_LIST_H_
