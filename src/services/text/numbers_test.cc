#include "services/text/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "services/runtime/failure.h"
#include "testing/failure_testing.h"

namespace {

std::string describe(long double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.21Lg", value);
  return buffer;
}

TEST(NumbersTest, StoreSingle) {
  struct Case {
    long double value;
    float stored;
  };
  const Case kCases[] = {
      {1996.0L, 1996.0f},
      {-1.5L, -1.5f},
      // 1 + 2^-24 is halfway between floats; ties go to the even one.
      {1.0L + 0x1p-24L, 1.0f},
      {1.0L + 0x3p-24L, 1.0f + 0x1p-22f},
      // Rounded once from the full extended value: just above the tie goes
      // up, where a detour through double would land on the tie.
      {1.0L + 0x1p-24L + 0x1p-60L, 1.0f + 0x1p-23f},
      {16777217.0L, 16777216.0f},
      {FLT_MAX, FLT_MAX},
      {-FLT_MAX, -FLT_MAX},
      // Below the midpoint to 2^128 the largest float is the nearest.
      {0x1.fffffefffp127L, FLT_MAX},
      // Underflow is no failure.
      {0x1p-149L, std::numeric_limits<float>::denorm_min()},
      {1e-50L, 0.0f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(describe(c.value));
    EXPECT_EQ(storeSingle(c.value), c.stored);
  }

  const long double kOverflowing[] = {
      9e99L,
      0x1.ffffffp127L,  // the midpoint itself rounds to 2^128
      -0x1.ffffffp127L,
      std::numeric_limits<long double>::infinity(),
      std::numeric_limits<long double>::quiet_NaN(),
  };
  for (const long double value : kOverflowing) {
    SCOPED_TRACE(describe(value));
    EXPECT_EQ(failureOf([&] { storeSingle(value); }), 6);
  }
}

TEST(NumbersTest, RoundToInteger) {
  struct Case {
    long double value;
    std::int16_t whole;
  };
  const Case kCases[] = {
      {5.0L, 5},           {15.0L, 15},
      {14.5L, 14},         {15.5L, 16},
      {-14.5L, -14},       {-15.5L, -16},
      {0.5L, 0},           {-0.5L, 0},
      {2.5L, 2},           {0.49999999999999999L, 0},
      {14.500001L, 15},    {32767.4L, 32767},
      {-32768.5L, -32768}, {-32768.0L, -32768},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(describe(c.value));
    EXPECT_EQ(roundToInteger(c.value), c.whole);
  }

  const long double kOverflowing[] = {
      32767.5L,
      32768.0L,
      -32768.51L,
      1e10L,
      std::numeric_limits<long double>::infinity(),
      std::numeric_limits<long double>::quiet_NaN(),
  };
  for (const long double value : kOverflowing) {
    SCOPED_TRACE(describe(value));
    EXPECT_EQ(failureOf([&] { roundToInteger(value); }), 6);
  }
}

TEST(NumbersTest, CompareNumbers) {
  struct Case {
    long double a;
    long double b;
    int order;
  };
  const Case kCases[] = {
      {1.0L, 2.0L, -1},
      {2.0L, 1.0L, 1},
      {7.0L, 7.0L, 0},
      {-0.0L, 0.0L, 0},
      {-3.0L, -2.0L, -1},
      // No tolerance: a stored single is not the decimal it came from.
      {0.1f, 0.1L, 1},
      {1.0L + 0x1p-60L, 1.0L, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(describe(c.a) + " vs " + describe(c.b));
    EXPECT_EQ(compareNumbers(c.a, c.b), c.order);
  }
}

}  // namespace
