#include "testing/fake_platform.h"

#include "platform/posix_platform.h"

namespace {

// `month` must be 1 to 12. 1900 gives 28 days for February, 2000 gives 29.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Carries one second per pass; each `continue` stops the carry at the first unit that does not
// overflow. 23:59:59.99 on 28 February 2023 plus 1 becomes 1 March, 00:00:00.00. `hundredths` must
// not be negative, as nothing borrows.
void advance(ClockReading& r, int hundredths) {
  r.hundredths += hundredths;
  while (r.hundredths >= 100) {
    r.hundredths -= 100;
    if (++r.second < 60) {
      continue;
    }
    r.second = 0;
    if (++r.minute < 60) {
      continue;
    }
    r.minute = 0;
    if (++r.hour < 24) {
      continue;
    }
    r.hour = 0;
    if (++r.day <= daysInMonth(r.year, r.month)) {
      continue;
    }
    r.day = 1;
    if (++r.month <= 12) {
      continue;
    }
    r.month = 1;
    ++r.year;
  }
}

}  // namespace

KeyboardInput FakeKeyboard::take() {
  KeyboardInput input;
  // Reading clears the events, and the swap empties typed_, so each key is delivered once.
  input.events = events_.exchange(0);
  input.keys.swap(typed_);
  return input;
}

void FakeKeyboard::type(std::string_view keys) {
  // Keys go in before the event that announces them.
  typed_.append(keys);
  signal(kKeysTyped);
}

void FakeKeyboard::signal(unsigned events) {
  events_.fetch_or(events);
}

ClockReading FakeClock::now() {
  ClockReading current = reading;
  advance(reading, tickHundredths);
  return current;
}

void FakeClock::sleepMilliseconds(int milliseconds) {
  // Both clocks move before onSleep runs, so it sees the time after the sleep. 25 ms adds 25 to
  // monotonic and 2 hundredths to reading.
  sleptMilliseconds += milliseconds;
  monotonic += milliseconds;
  advance(reading, milliseconds / 10);
  if (onSleep) {
    onSleep();
  }
}

std::int64_t FakeClock::monotonicMilliseconds() {
  std::int64_t current = monotonic;
  monotonic += std::int64_t{tickHundredths} * 10;
  return current;
}

int FakePrinter::write(const char* data, std::size_t size) {
  if (failWith != 0) {
    return -failWith;
  }
  bytes.append(data, size);
  return 0;
}

FakePlatform::FakePlatform()
    : files(newPosixFileSystem()),
      platform{*files, terminal, keyboard, clock, printer} {}
