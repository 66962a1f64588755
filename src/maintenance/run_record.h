// What the run notes of its users beside the counts: the spare list's
// decision, the users dropped and why, and the texts made of them for the
// archive and for standard error. Both record loops call the same three
// notes, so that they give the same rows, counts and lines.
#ifndef VELMORA_MAINTENANCE_RUN_RECORD_H_
#define VELMORA_MAINTENANCE_RUN_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/runtime/progress.h"
#include "services/runtime/runtime.h"

/// Before the first user: today's date for the odd-date check, the report
/// captured for the archive, the progress line started.
void beginRunRecord(Runtime& rt, std::uint64_t userFileSize);

/// After a user's fields are read; `end` is where its record ends in the
/// user file, so where the next one starts.
inline void noteUserRead(Runtime& rt, std::uint64_t end) {
  rt.record.userStart = rt.record.nextStart;
  rt.record.nextStart = end;
  showProgress(rt, end);
}

/// True when `name`, the first field, is on the --spare list (without
/// regard to case); the user is then counted and noted as spared.
bool spareUser(Runtime& rt, std::string_view name, std::string_view date);

/// The age test's answer `drops` with the spare list applied.
inline bool dropsUnlessSpared(Runtime& rt, bool drops, std::string_view name,
                              std::string_view date) {
  return drops && !(rt.options.spare && spareUser(rt, name, date));
}

/// Notes a dropped user: counted and named when its date is odd, listed
/// for the archive.
void noteDropped(Runtime& rt, std::string_view name, std::string_view date);

/// Why a record date drops its user, with today as yyyymmdd: no date of
/// the form mm-dd-yyyy (a real day), a date after today, or the month rule.
DropReason dropReasonOf(std::string_view date, int today);

/// The text of a reason, as dropped.csv gives it.
std::string_view dropReasonText(DropReason reason);

/// A value as a field of a CSV file (RFC 4180): in double quotes, each
/// doubled, when it holds a comma, a double quote, CR or LF.
std::string csvField(std::string_view value);

/// dropped.csv (with `reasons`) or spared.csv: a header line, then a row
/// per user with the line numbers of their records, CR LF line ends.
std::string usersCsv(const std::vector<NotedUser>& users,
                     const std::vector<std::uint64_t>& lines, bool reasons);

/// Line numbers of noted users, found while a file is read piece by
/// piece: the line (from 1) on which each user's record starts.
struct LineCounter {
  std::uint64_t bytesSeen = 0;
  std::uint64_t line = 1;
  std::size_t nextUser = 0;
  std::vector<std::uint64_t> lines;  ///< one per user done so far
};

/// Takes the next piece of the file; `users` are in the order of their
/// offsets.
void countLines(LineCounter& counter, std::string_view piece,
                const std::vector<NotedUser>& users);

#endif  // VELMORA_MAINTENANCE_RUN_RECORD_H_
