// What the run notes of its users beside the counts: the spare list's
// decision, the users dropped and why, and the texts made of them for the
// archive and for standard error. Both record loops call the same three
// notes, so that they give the same rows, counts and lines.
#ifndef VELMORA_MAINTENANCE_ARCHIVE_RUN_RECORD_H_
#define VELMORA_MAINTENANCE_ARCHIVE_RUN_RECORD_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/files/spooled_stream.h"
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

/// Why a record date drops its user: no date of the form mm-dd-yyyy (a
/// real day), a date after `today`, or the month rule.
DropReason dropReasonOf(std::string_view date,
                        std::chrono::year_month_day today);

/// The text of a reason, as dropped.csv gives it.
std::string_view dropReasonText(DropReason reason);

/// A value as a field of a CSV file that a spreadsheet opens as text: a
/// value beginning with =, +, -, @, a tab or CR gets a ' in front; then in
/// double quotes, each doubled, when it holds a comma, a double quote, CR
/// or LF (RFC 4180).
std::string csvField(std::string_view value);

/// A user noted for the archive, at the end of `users` (the run record's
/// dropped or spared): the record's offset, reason, name and date.
void spoolNotedUser(Runtime& rt, SpooledStream& users, std::string_view name,
                    std::string_view date, std::uint64_t offset,
                    DropReason reason);

/// The next user of a stream written by `spoolNotedUser`: false at its
/// end.
bool readNotedUser(SpooledReader& users, NotedUser* user);

/// The first line of dropped.csv (with `reasons`) or spared.csv.
std::string_view usersCsvHeader(bool reasons);

/// Appends a user's row to dropped.csv (with `reasons`) or spared.csv:
/// the line number of its record, CR LF at the end.
void appendUsersCsvRow(std::string& out, const NotedUser& user,
                       std::uint64_t line, bool reasons);

/// Line numbers of byte offsets in a file read piece by piece, the
/// offsets asked for in rising order.
struct LineCounter {
  std::uint64_t bytesSeen = 0;  ///< in the pieces before `piece`
  std::uint64_t line = 1;       ///< of the byte at `at` in `piece`
  std::string_view piece;
  std::size_t at = 0;
};

/// True when the byte at `offset` lies in the pieces given so far, with
/// `line` the line (from 1) it stands on. False when it lies past them:
/// the piece is then done with, and `takePiece` gives the next.
bool lineAt(LineCounter& counter, std::uint64_t offset, std::uint64_t* line);

/// The file's next piece, once `lineAt` has gone past the one before.
void takePiece(LineCounter& counter, std::string_view piece);

#endif  // VELMORA_MAINTENANCE_ARCHIVE_RUN_RECORD_H_
