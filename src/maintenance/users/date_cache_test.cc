#include "maintenance/users/date_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_platform.h"

namespace {

TEST(DateCacheTest, KnowsWhatWasAddedAndNothingElse) {
  DateCache cache;
  EXPECT_EQ(cache.find("06-15-2026"), nullptr);
  cache.add("06-15-2026", false);
  cache.add("01-01-2020", true);
  cache.add("", true);  // an empty date is a date too
  ASSERT_NE(cache.find("06-15-2026"), nullptr);
  EXPECT_FALSE(*cache.find("06-15-2026"));
  ASSERT_NE(cache.find("01-01-2020"), nullptr);
  EXPECT_TRUE(*cache.find("01-01-2020"));
  ASSERT_NE(cache.find(""), nullptr);
  EXPECT_TRUE(*cache.find(""));
  EXPECT_EQ(cache.find("06-15-202"), nullptr);  // a prefix is another date
  EXPECT_EQ(cache.find("6-15-2026"), nullptr);
  // Too long to keep: always asked again.
  std::string longDate(DateCache::kLongest + 1, '1');
  cache.add(longDate, true);
  EXPECT_EQ(cache.find(longDate), nullptr);
  cache.clear();
  EXPECT_EQ(cache.find("06-15-2026"), nullptr);
  EXPECT_EQ(cache.find(""), nullptr);
}

// A run of many dates fills the cache only half: later dates are asked
// again, and the ones kept stay right.
TEST(DateCacheTest, AFullCacheStopsTakingDates) {
  DateCache cache;
  for (int i = 0; i < 10000; ++i) {
    cache.add(std::to_string(i), i % 3 == 0);
  }
  int kept = 0;
  for (int i = 0; i < 10000; ++i) {
    if (const bool* drops = cache.find(std::to_string(i))) {
      EXPECT_EQ(*drops, i % 3 == 0) << i;
      ++kept;
    }
  }
  EXPECT_EQ(kept, 2048);
}

TEST(DateCacheTest, TheNextMidnightByTheLocalClock) {
  struct Case {
    ClockReading now;
    std::int64_t left;  // milliseconds
  };
  const Case kCases[] = {
      {{2026, 6, 15, 0, 0, 0, 0}, 24 * 3600 * 1000LL},
      {{2026, 6, 15, 12, 0, 0, 0}, 12 * 3600 * 1000LL},
      {{2026, 6, 15, 23, 59, 59, 50}, 500},
      {{2026, 6, 15, 23, 59, 59, 99}, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.left);
    FakeClock clock;
    clock.reading = c.now;
    std::int64_t start = clock.monotonicMilliseconds();
    EXPECT_EQ(nextMidnight(clock) - start, c.left);
  }
}

}  // namespace
