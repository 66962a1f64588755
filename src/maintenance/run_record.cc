/*
 * Keeps a run's notes on its dropped and spared users and turns them into CSV text. beginRunRecord
 * comes first, since it sets the date that drop reasons are judged by and the switch that decides
 * whether rows are kept; the counts rise either way. Each row carries its record's byte offset,
 * which countLines turns into a line number, and usersCsv pairs rows and numbers by index.
 */
#include "maintenance/run_record.h"

#include <algorithm>
#include <cstring>

#include "services/text/text.h"

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int digitsOf(std::string_view text) {
  int value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
  }
  return value;
}

// Needs a month from 1 to 12, as it indexes the table; dropReasonOf tests the month before it
// calls. 1900 is no leap year, 2000 is one.
int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Copies both texts, so the row outlives the caller's views. The offset is the current userStart,
// so noteUserRead must have run for this user.
NotedUser noted(Runtime& rt, std::string_view name, std::string_view date,
                DropReason reason) {
  return {std::string(name), std::string(date), rt.record.userStart, reason};
}

}  // namespace

void beginRunRecord(Runtime& rt, std::uint64_t userFileSize) {
  ClockReading now = rt.platform.clock.now();
  rt.record.today = now.year * 10000 + now.month * 100 + now.day;
  rt.record.listUsers = rt.options.recordRun;
  rt.screen.capturing = rt.options.recordRun;
  startProgress(rt, userFileSize);
}

bool spareUser(Runtime& rt, std::string_view name, std::string_view date) {
  const std::vector<std::string>& names = rt.options.spareNames;
  // The search works only on names sorted and already in upper case, since only the name looked up
  // is folded here.
  if (!std::binary_search(names.begin(), names.end(), upperCaseOf(name))) {
    return false;
  }
  ++rt.counts.usersSpared;
  if (rt.record.listUsers) {
    rt.record.spared.push_back(noted(rt, name, date, DropReason::monthRule));
  }
  return true;
}

void noteDropped(Runtime& rt, std::string_view name, std::string_view date) {
  DropReason reason = dropReasonOf(date, rt.record.today);
  if (reason != DropReason::monthRule) {
    ++rt.counts.usersDroppedOddDate;
    // The count above goes on past this cap; only the named rows stop.
    if (rt.record.oddDates.size() < kOddDatesNamed) {
      rt.record.oddDates.push_back(noted(rt, name, date, reason));
    }
  }
  if (rt.record.listUsers) {
    rt.record.dropped.push_back(noted(rt, name, date, reason));
  }
}

DropReason dropReasonOf(std::string_view date, int today) {
  bool form = date.size() == 10 && date[2] == '-' && date[5] == '-';
  static constexpr std::size_t kDigitsAt[] = {0, 1, 3, 4, 6, 7, 8, 9};
  for (std::size_t i : kDigitsAt) {
    // Once form is false the digit test is skipped, so a short text such as 12-2 is never indexed
    // past its end.
    form = form && isDigit(date[i]);
  }
  if (!form) {
    return DropReason::unreadableDate;
  }
  int month = digitsOf(date.substr(0, 2));
  int day = digitsOf(date.substr(3, 2));
  int year = digitsOf(date.substr(6, 4));
  if (year == 0 || month < 1 || month > 12 || day < 1 ||
      day > daysIn(month, year)) {
    return DropReason::unreadableDate;
  }
  // Year first makes number order date order: 06-16-2026 gives 20260616, above a today of
  // 20260615, while today itself falls to the month rule.
  return year * 10000 + month * 100 + day > today ? DropReason::dateAfterToday
                                                  : DropReason::monthRule;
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
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(value);
  }
  std::string field = "\"";
  for (char c : value) {
    if (c == '"') {
      field += '"';
    }
    field += c;
  }
  return field + "\"";
}

std::string usersCsv(const std::vector<NotedUser>& users,
                     const std::vector<std::uint64_t>& lines, bool reasons) {
  std::string text = reasons ? "name,record date,line,reason\r\n"
                             : "name,record date,line\r\n";
  for (std::size_t i = 0; i < users.size(); ++i) {
    const NotedUser& user = users[i];
    // A user without a line number gets 0, which cannot be mistaken for a real line, as they count
    // from 1.
    text += csvField(user.name) + "," + csvField(user.date) + "," +
            std::to_string(i < lines.size() ? lines[i] : 0);
    if (reasons) {
      text += ",";
      text += dropReasonText(user.reason);
    }
    text += "\r\n";
  }
  return text;
}

void countLines(LineCounter& counter, std::string_view piece,
                const std::vector<NotedUser>& users) {
  std::uint64_t end = counter.bytesSeen + piece.size();
  std::size_t at = 0;
  // A record starting exactly at the end of this piece waits for the next one. Offsets must not
  // fall below the bytes already seen, or the subtraction wraps around.
  while (counter.nextUser < users.size() &&
         users[counter.nextUser].offset < end) {
    auto upTo = static_cast<std::size_t>(users[counter.nextUser].offset -
                                         counter.bytesSeen);
    // Counts only the newlines since the last user's start, so no byte is counted twice; CR LF
    // counts once, by its LF.
    counter.line += static_cast<std::uint64_t>(
        std::count(piece.begin() + static_cast<long>(at),
                   piece.begin() + static_cast<long>(upTo), '\n'));
    at = upTo;
    counter.lines.push_back(counter.line);
    ++counter.nextUser;
  }
  counter.line += static_cast<std::uint64_t>(
      std::count(piece.begin() + static_cast<long>(at), piece.end(), '\n'));
  counter.bytesSeen = end;
}
