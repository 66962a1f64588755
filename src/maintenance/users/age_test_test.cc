#include "maintenance/users/age_test.h"

#include <gtest/gtest.h>

#include <string>

#include "maintenance/common/statements.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "services/text/numbers.h"
#include "services/text/numeric_value.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

// A runtime whose clock shows the day the test sets.
class AgeTestTest : public ::testing::Test {
 protected:
  // `today` as mm-dd-yyyy; noon, so that no tick crosses midnight.
  void setToday(const std::string& today) {
    ClockReading& r = fake_.clock.reading;
    r.month = std::stoi(today.substr(0, 2));
    r.day = std::stoi(today.substr(3, 2));
    r.year = std::stoi(today.substr(6, 4));
    r.hour = 12;
    r.minute = 0;
    r.second = 0;
    r.hundredths = 0;
  }

  bool drops(const std::string& recordDate, const std::string& today) {
    setToday(today);
    return ageTestDropsUser(rt_, recordDate);
  }

  ScopedTempDir dir_;
  FakePlatform fake_;
  Runtime rt_{fake_.platform};
};

TEST_F(AgeTestTest, WorkedExamples) {
  struct Case {
    const char* record;
    const char* today;
    bool dropped;
  };
  const Case kCases[] = {
      {"07-04-1996", "07-04-1996", false},  // d = 0
      {"05-20-1996", "06-19-1996", false},  // d = 1, 19 < 20
      {"05-20-1996", "06-20-1996", true},   // d = 1, 20 >= 20
      {"05-20-1996", "07-01-1996", true},   // d = 2, days forced
      {"12-31-1995", "01-15-1996", false},  // month 13, d = 1, 15 < 31
      {"12-31-1995", "01-31-1996", true},   // month 13, d = 1, 31 >= 31
      // Thirteen months old: a second year adds twelve more months, so the
      // current month is 25 and d = 13.
      {"12-10-1994", "01-05-1996", true},
      {"11-10-1994", "01-05-1996", true},  // d = 14
      {"01-15-1997", "12-20-1996", true},  // no adjustment, d = 11
      {"", "06-19-1996", true},            // record values 0
      // Only one year apart, the day still decides.
      {"12-10-1995", "01-05-1996", false},
      {"12-10-1995", "01-10-1996", true},
      // The same month and year keeps the user, whatever the days.
      {"07-01-1996", "07-31-1996", false},
      {"07-31-1996", "07-01-1996", false},
      // A later record year with an earlier month keeps the user.
      {"12-01-1997", "06-20-1996", false},
      // A record a year old to the month: current month 19, d = 12.
      {"07-04-1995", "07-04-1996", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.record) + " on " + c.today);
    EXPECT_EQ(drops(c.record, c.today), c.dropped);
  }
}

TEST_F(AgeTestTest, CurrentMonthAdjustedOncePerYearStep) {
  struct Case {
    const char* record;
    const char* today;
    float currentMonth;
  };
  const Case kCases[] = {
      {"07-04-1996", "07-04-1996", 7},  {"01-15-1997", "12-20-1996", 12},
      {"12-31-1995", "01-15-1996", 13}, {"12-10-1994", "01-05-1996", 25},
      {"12-10-1980", "01-05-1996", 25}, {"", "06-19-1996", 30},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.record) + " on " + c.today);
    setToday(c.today);
    EXPECT_EQ(computeAgeValues(rt_, c.record).currentMonth, c.currentMonth);
  }
}

TEST_F(AgeTestTest, DateWithoutLeadingZerosIsSlicedByPosition) {
  setToday("07-04-1996");
  AgeValues v = computeAgeValues(rt_, "7-1-1996");
  EXPECT_EQ(v.recordMonth, 7);  // "7-"
  EXPECT_EQ(v.recordDay, -1);   // "-1"
  EXPECT_EQ(v.recordYear, 96);  // "96"
  EXPECT_EQ(v.currentYear, 1996);
  EXPECT_EQ(v.currentMonth, 7 + 24);
  EXPECT_EQ(v.currentDay, 4);
  EXPECT_TRUE(ageTestDrops(rt_, v));
}

TEST_F(AgeTestTest, DamagedDates) {
  struct Case {
    const char* record;
    FailureCode code;
    std::uint16_t statement;  // where the failing slice is taken
  };
  const Case kCases[] = {
      {"01-01-9E99", 6, 1},   // a double, but beyond single precision
      {"01-01-1.5%", 13, 1},  // not a whole number
      {"%-01-1996", 13, 3},   // a mark with no digit
      {"01-.%-1996", 13, 4},  // a point under a percent mark
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record);
    setToday("06-19-1996");
    EXPECT_EQ(failureOf([&] { ageTestDropsUser(rt_, c.record); }), c.code);
    EXPECT_EQ(rt_.position.unit, kAgeTestUnit);
    EXPECT_EQ(rt_.position.statement, c.statement);
    // The failed slice's temporaries are gone.
    EXPECT_EQ(rt_.text.temporaries, 0);
  }
}

TEST_F(AgeTestTest, StoringAnOversizedSliceOverflows) {
  double value = numericValue("9E99");
  EXPECT_EQ(value, 9e99);
  EXPECT_EQ(failureOf([&] { storeSingle(value); }), 6);
  EXPECT_EQ(failureOf([&] { storeSingle(-value); }), 6);
}

TEST_F(AgeTestTest, TodayIsTakenAfreshForEachCurrentValue) {
  // The clock crosses midnight into a new year right after the first read:
  // the year comes from the old day, month and day from the new one.
  fake_.clock.reading = {1995, 12, 31, 23, 59, 59, 99};
  fake_.clock.tickHundredths = 1;
  AgeValues v = computeAgeValues(rt_, "11-20-1995");
  EXPECT_EQ(v.currentYear, 1995);
  EXPECT_EQ(v.currentMonth, 1);
  EXPECT_EQ(v.currentDay, 1);
  // A single reading of 12-31-1995 would have dropped this user.
  EXPECT_FALSE(ageTestDrops(rt_, v));
}

}  // namespace
