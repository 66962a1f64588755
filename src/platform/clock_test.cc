/*
 * Checks the calendar arithmetic that Clock supplies itself, through a subclass whose overrides
 * return fixed values. Seconds counted from 1970 become a date and time, and a reading gives back
 * its calendar day.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/platform.h"

namespace {

// The clock's own conversion, as a platform without a local zone uses it.
class UtcClock final : public Clock {
 public:
  ClockReading now() override { return {}; }
  void sleepMilliseconds(int /*milliseconds*/) override {}
  std::int64_t monotonicMilliseconds() override { return 0; }
};

TEST(ClockTest, MomentsAsUtcDatesAndTimes) {
  struct Case {
    std::int64_t seconds;
    int year, month, day, hour, minute, second;
  };
  // The leap day cases: 951782400 is 11016 days of 86400 seconds, 10957 up to the start of 2000
  // and 59 more, which is 29 February because 400 divides 2000. 1709251199 is the last second
  // before March 2024.
  const Case kCases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59},  // before 1970 rounds down, not up
      {951782400, 2000, 2, 29, 0, 0, 0},
      {1709251199, 2024, 2, 29, 23, 59, 59},
      {4102444799, 2099, 12, 31, 23, 59, 59},
      {-2208988800, 1900, 1, 1, 0, 0, 0},
      {253402300799, 9999, 12, 31, 23, 59, 59},
  };
  UtcClock clock;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seconds);
    ClockReading r = clock.localTimeOf(c.seconds);
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.month, c.month);
    EXPECT_EQ(r.day, c.day);
    EXPECT_EQ(r.hour, c.hour);
    EXPECT_EQ(r.minute, c.minute);
    EXPECT_EQ(r.second, c.second);
  }
}

TEST(ClockTest, ReadingGivesItsDay) {
  ClockReading reading;
  reading.year = 2026;
  reading.month = 6;
  reading.day = 15;
  // A late hour, which must not carry the date into the next day.
  reading.hour = 23;
  using namespace std::chrono;
  EXPECT_EQ(reading.date(), year{2026} / June / 15);
}

}  // namespace
