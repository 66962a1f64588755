// What the run notes of the users it drops and spares, beyond the counts:
// the rows of the archive's record of the run, its report, and the odd
// dates standard error names.
#ifndef VELMORA_SERVICES_RUNTIME_NOTED_USERS_H_
#define VELMORA_SERVICES_RUNTIME_NOTED_USERS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/files/spooled_stream.h"

/// Why the run dropped a user.
enum class DropReason : std::uint8_t {
  monthRule,
  unreadableDate,
  dateAfterToday
};

/// A user the run dropped or spared, as read: name, record date and the
/// offset in the user file where the record starts.
struct NotedUser {
  std::string name;
  std::string date;
  std::uint64_t offset = 0;
  DropReason reason = DropReason::monthRule;
  bool operator==(const NotedUser&) const = default;
};

/// Users dropped with an odd date that standard error names; the rest are
/// counted.
constexpr std::size_t kOddDatesNamed = 10;

/// What the run notes of its users beyond the counts: for the archive's
/// record of the run, and for the lines that name odd dates.
struct RunRecord {
  bool listUsers = false;  ///< dropped and spared users are kept in full
  /// The users dropped and spared, in the order read, each as
  /// `spoolNotedUser` writes it; spilled past a small buffer.
  SpooledStream dropped;
  SpooledStream spared;
  /// The report as the screen printed it, for report.txt; spilled past a
  /// small buffer.
  SpooledStream report;
  /// The first few users dropped with an odd date, named on standard error.
  std::vector<NotedUser> oddDates;
  /// Where the record of the user being decided starts in the user file,
  /// and where the next one starts.
  std::uint64_t userStart = 0;
  std::uint64_t nextStart = 0;
  /// Today's date as the run began.
  std::chrono::year_month_day today{};
  /// Lines for standard error beside the summary (the archive's notes),
  /// each ending in LF.
  std::string notes;
  /// What the rotation made live, for the archive's manifest.txt: each new
  /// file's live name, size and SHA-256, a line each; empty before it.
  std::string madeLive;
};

#endif  // VELMORA_SERVICES_RUNTIME_NOTED_USERS_H_
