/*
 * Notes the users a run spares or drops and turns the notes into CSV rows. beginRunRecord must
 * come first, since noteDropped compares dates with the day it stores in rt.record. A note holds
 * the byte offset where the user's record starts, not its line, and readNotedUser gives the notes
 * back in the order written. lineAt and takePiece then turn rising offsets into line numbers in
 * one pass over the file.
 */
#include "maintenance/archive/run_record.h"

#include <algorithm>
#include <cstring>

#include "services/files/run_spill.h"
#include "services/text/little_endian.h"
#include "services/text/text.h"

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Takes digits only, since another character would wrap in the unsigned sum; dropReasonOf checks
// the form first.
unsigned digitsOf(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// A noted user's fixed part: offset, name size and date size, 8, 4 and 4
// bytes, least significant first, then the reason.
constexpr std::size_t kNotedHead = 17;

void putNumber(char* at, std::uint64_t value, std::size_t bytes) {
  putLittleEndianBytes(at, value, bytes);
}

std::uint64_t numberAt(std::string_view at, std::size_t bytes) {
  return littleEndianBytesAt(at.data(), bytes);
}

}  // namespace

void beginRunRecord(Runtime& rt, std::uint64_t userFileSize) {
  // Read once, so a run that goes on past midnight judges its dates by one day.
  rt.record.today = rt.platform.clock.now().date();
  rt.record.listUsers = rt.options.recordRun;
  rt.screen.capturing = rt.options.recordRun;
  startProgress(rt, userFileSize);
}

bool spareUser(Runtime& rt, std::string_view name, std::string_view date) {
  const std::vector<std::string>& names = rt.options.spareNames;
  // The search needs the names in upper case and sorted, as loadSpareList leaves them.
  if (!std::binary_search(names.begin(), names.end(), upperCaseOf(name))) {
    return false;
  }
  ++rt.counts.usersSpared;
  if (rt.record.listUsers) {
    // The reason only fills its place in the note: the rows of spared users are written without
    // one.
    spoolNotedUser(rt, rt.record.spared, name, date, rt.record.userStart,
                   DropReason::monthRule);
  }
  return true;
}

void noteDropped(Runtime& rt, std::string_view name, std::string_view date) {
  DropReason reason = dropReasonOf(date, rt.record.today);
  if (reason != DropReason::monthRule) {
    ++rt.counts.usersDroppedOddDate;
    // Past kOddDatesNamed users only the count above goes on, which bounds the memory held here.
    if (rt.record.oddDates.size() < kOddDatesNamed) {
      rt.record.oddDates.push_back(
          {std::string(name), std::string(date), rt.record.userStart, reason});
    }
  }
  if (rt.record.listUsers) {
    spoolNotedUser(rt, rt.record.dropped, name, date, rt.record.userStart,
                   reason);
  }
}

DropReason dropReasonOf(std::string_view date,
                        std::chrono::year_month_day today) {
  bool form = date.size() == 10 && date[2] == '-' && date[5] == '-';
  static constexpr std::size_t kDigitsAt[] = {0, 1, 3, 4, 6, 7, 8, 9};
  for (std::size_t i : kDigitsAt) {
    // Once form is false, date[i] is not read, so a date shorter than 10 characters is never
    // indexed past its end.
    form = form && isDigit(date[i]);
  }
  if (!form) {
    return DropReason::unreadableDate;
  }
  unsigned year = digitsOf(date.substr(6, 4));
  std::chrono::year_month_day day{
      std::chrono::year{static_cast<int>(year)},
      std::chrono::month{digitsOf(date.substr(0, 2))},
      std::chrono::day{digitsOf(date.substr(3, 2))}};
  // The year 0 is none of the calendar's, though the proleptic one has it.
  if (year == 0 || !day.ok()) {
    return DropReason::unreadableDate;
  }
  // Today itself is not after today: with today 06-15-2026, that date gives monthRule and
  // 06-16-2026 gives dateAfterToday.
  return day > today ? DropReason::dateAfterToday : DropReason::monthRule;
}

std::string_view dropReasonText(DropReason reason) {
  switch (reason) {
    case DropReason::unreadableDate:
      return "unreadable date";
    case DropReason::dateAfterToday:
      return "date after today";
    case DropReason::monthRule:
      break;
  }
  return "month rule";
}

std::string csvField(std::string_view value) {
  std::string cell;
  // A spreadsheet would take a cell that begins so for a formula (a tab or
  // CR once it trims them); a ' in front keeps it text.
  if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) !=
                            std::string_view::npos) {
    cell = "'";
  }
  cell += value;
  // Looks at the cell with its ' already in front, so the ' ends up inside the quotes: =a,b
  // becomes "'=a,b".
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    return cell;
  }
  std::string field = "\"";
  for (char c : cell) {
    if (c == '"') {
      field += '"';
    }
    field += c;
  }
  return field + "\"";
}

void spoolNotedUser(Runtime& rt, SpooledStream& users, std::string_view name,
                    std::string_view date, std::uint64_t offset,
                    DropReason reason) {
  char head[kNotedHead];
  putNumber(head, offset, 8);
  putNumber(head + 8, name.size(), 4);
  putNumber(head + 12, date.size(), 4);
  head[16] = static_cast<char>(reason);
  // The parts follow each other with no separator, so a name may hold any byte; Bob with
  // 01-02-2026 takes 17 + 3 + 10 = 30 bytes. readNotedUser must take them in this same order.
  spoolBytes(rt, users, std::string_view(head, kNotedHead));
  spoolBytes(rt, users, name);
  spoolBytes(rt, users, date);
}

bool readNotedUser(SpooledReader& users, NotedUser* user) {
  if (users.left() == 0) {
    return false;
  }
  std::string scratch;
  std::string_view head = users.take(kNotedHead, scratch);
  user->offset = numberAt(head, 8);
  // Both sizes and the reason are read out of head before the next take, which is handed the same
  // scratch.
  auto nameSize = static_cast<std::size_t>(numberAt(head.substr(8), 4));
  auto dateSize = static_cast<std::size_t>(numberAt(head.substr(12), 4));
  user->reason = static_cast<DropReason>(head[16]);
  user->name.assign(users.take(nameSize, scratch));
  user->date.assign(users.take(dateSize, scratch));
  return true;
}

std::string_view usersCsvHeader(bool reasons) {
  return reasons ? "name,record date,line,reason\r\n"
                 : "name,record date,line\r\n";
}

void appendUsersCsvRow(std::string& out, const NotedUser& user,
                       std::uint64_t line, bool reasons) {
  out += csvField(user.name);
  out += ',';
  out += csvField(user.date);
  out += ',';
  out += std::to_string(line);
  if (reasons) {
    out += ',';
    // Needs no csvField, as none of the reason texts holds a comma, a quote or a line end.
    out += dropReasonText(user.reason);
  }
  out += "\r\n";
}

bool lineAt(LineCounter& counter, std::uint64_t offset, std::uint64_t* line) {
  std::string_view piece = counter.piece;
  auto from = piece.begin() + static_cast<long>(counter.at);
  // A new counter has an empty piece, so even offset 0 gives false until takePiece is called.
  if (offset >= counter.bytesSeen + piece.size()) {
    counter.line +=
        static_cast<std::uint64_t>(std::count(from, piece.end(), '\n'));
    // Marks the rest of the piece as counted, so asking again before takePiece adds no line twice.
    counter.at = piece.size();
    return false;
  }
  auto upTo = static_cast<std::size_t>(offset - counter.bytesSeen);
  counter.line += static_cast<std::uint64_t>(
      std::count(from, piece.begin() + static_cast<long>(upTo), '\n'));
  counter.at = upTo;
  *line = counter.line;
  return true;
}

void takePiece(LineCounter& counter, std::string_view piece) {
  // Adds the old piece's size before the piece is replaced. The counter keeps only a view, so the
  // new piece's bytes must stay in place while lineAt works on them.
  counter.bytesSeen += counter.piece.size();
  counter.piece = piece;
  counter.at = 0;
}
