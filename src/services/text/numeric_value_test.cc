#include "services/text/numeric_value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "services/runtime/failure.h"
#include "testing/failure_testing.h"

namespace {

using namespace std::string_view_literals;

// Equal as doubles and in sign, so that -0 never passes for 0.
void expectSameDouble(double actual, double expected) {
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(std::signbit(actual), std::signbit(expected));
}

struct ValueCase {
  std::string_view text;
  double value;
};

TEST(NumericValueTest, SlicesOfDates) {
  const ValueCase kCases[] = {
      {"07", 7},    {"1996", 1996}, {"96", 96},     {"7-", 7},    {"-1", -1},
      {" 7", 7},    {"7 ", 7},      {"1 9", 19},    {"7/", 7},    {"", 0},
      {"-", 0},     {"-0", 0},      {"ab", 0},      {"1.5", 1.5}, {".5", 0.5},
      {"1E2", 100}, {"2d1", 20},    {"1E", 1},      {"&H1F", 31}, {"&17", 15},
      {"&H", 0},    {"12%", 12},    {"9E99", 9e99},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    expectSameDouble(numericValue(c.text), c.value);
  }
}

TEST(NumericValueTest, DecimalForm) {
  const ValueCase kCases[] = {
      // Leading blanks; inside the number every blank, CR too, is ignored.
      {"\t\n 7", 7},
      {"\r7", 7},
      {"1 2 . 5", 12.5},
      {"- 5", -5},
      {"1\t0\r\n0", 100},
      {"1 E - 2", 0.01},
      // Signs: one in front; any other sign ends the number.
      {"+5", 5},
      {"--5", 0},
      {"+-5", 0},
      {"5+3", 5},
      {"1E+-2", 1},
      // A second point ends the significand; a point alone is no digit.
      {"1.2.3", 1.2},
      {".", 0},
      {"5.", 5},
      {"-.0", 0},
      // Exponents in either letter and case.
      {"1e-2", 0.01},
      {"1E+2", 100},
      {"1.5D3", 1500},
      {"1d-1", 0.1},
      {"1E2.5", 100},
      {"1E2E3", 100},
      {"1E+", 1},
      {"0.00001e313", 1e308},
      // Zero has no sign, whatever the sign and the exponent.
      {"-0.000", 0},
      {"-0E5", 0},
      {"0E99999", 0},
      {"-0E-99999", 0},
      // Marks that need nothing, and what follows a number or its mark.
      {"12!", 12},
      {"1.5#", 1.5},
      {"1E2!", 100},
      {"12 %", 12},
      {"12%xyz", 12},
      {"12%%", 12},
      {"12&", 12},
      {"-0%", 0},
      {"32767%", 32767},
      {"-32768%", -32768},
      {"2147483647&", 2147483647.0},
      {"-2147483648&", -2147483648.0},
      {"0000000000000000000000012%", 12},
      {"1\0"
       "2"sv,
       1},
      {"7\xB0", 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    expectSameDouble(numericValue(c.text), c.value);
  }
}

TEST(NumericValueTest, RoundingToDouble) {
  const ValueCase kCases[] = {
      {"0.1", 0.1},
      {"123456789012345678901", 1.2345678901234568e20},
      {"1000000000000000000000000", 1e24},
      {"0.000000000000000000001234567890123456789", 1.23456789012345678e-21},
      // 2^53 + 1 and 2^53 + 3 lie halfway; ties go to the even neighbour.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      // Digits past the 18th are dropped before rounding: the first text
      // becomes the tie 2^53 + 1, the second keeps its 18th digit above it.
      {"9007199254740993.001", 9007199254740992.0},
      {"9007199254740993.01", 9007199254740994.0},
      // Near the top and the bottom of the double range.
      {"1e308", 1e308},
      {"1.797693134862315e308", 1.797693134862315e308},
      {"1e-310", 1e-310},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"2e-324", 0},
      {"-1e-400", 0},
      {"1E-99999", 0},
      {"1E-999999999999999999999999", 0},
      // An exponent of 2^64 + 1 must not wrap around to 1.
      {"1E-18446744073709551617", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    expectSameDouble(numericValue(c.text), c.value);
  }
}

TEST(NumericValueTest, LongTexts) {
  // Zeros that only place the point, offset by a large exponent.
  const std::string tiny = "." + std::string(400, '0') + "1E401";
  const std::string dropped = "1" + std::string(400, '0') + "E-400";
  const std::string blanks =
      std::string(1000, ' ') + "4" + std::string(1000, '\r') + "2";
  const ValueCase kCases[] = {{tiny, 1}, {dropped, 1}, {blanks, 42}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    expectSameDouble(numericValue(c.text), c.value);
  }
}

TEST(NumericValueTest, BasedForms) {
  const std::string octalTop = "&O1" + std::string(341, '0');  // 2^1023
  const std::string hexBig = "&H" + std::string(255, 'F');     // 2^1020 - 1
  const ValueCase kCases[] = {
      {"&h1f", 31},
      {"&HFF", 255},
      {"&HFFFF", 65535},
      {"&o17", 15},
      {"&O17", 15},
      {"&H-1F", -31},
      {"&H+1F", 31},
      {"&-17", -15},
      {"&+17", 15},
      {"&H-0", 0},
      {"&-0", 0},
      {" \t\n&H1F", 31},
      // Digits stop at the first byte that is not one in the base.
      {"&", 0},
      {"&8", 0},
      {"&O8", 0},
      {"&18", 1},
      {"&H1G", 1},
      {"&H1F.5", 31},
      {"&H1F %", 31},
      // No blanks after the ampersand.
      {"& H1F", 0},
      {"&H 1F", 0},
      {"&H- 1", 0},
      // Marks.
      {"&H1F!", 31},
      {"&H1F#", 31},
      {"&H1F&", 31},
      {"&H7FFF%", 32767},
      {"&H-8000%", -32768},
      {"&H7FFFFFFF&", 2147483647.0},
      {"&H-80000000&", -2147483648.0},
      // Large whole numbers round to the nearest double, ties to even.
      {"&H20000000000001", 9007199254740992.0},
      {"&H20000000000003", 9007199254740996.0},
      {"&O400000000000000001", 9007199254740992.0},
      {"&O400000000000000003", 9007199254740996.0},
      {"&O0000000000000000000000017", 15},
      {octalTop, std::ldexp(1.0, 1023)},
      {hexBig, std::ldexp(1.0, 1020)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    expectSameDouble(numericValue(c.text), c.value);
  }
}

TEST(NumericValueTest, Failures) {
  struct FailureCase {
    std::string_view text;
    FailureCode code;
  };
  const std::string hexOver = "&H" + std::string(256, 'F');     // 2^1024 - 1
  const std::string octalOver = "&O2" + std::string(341, '0');  // 2^1024
  const FailureCase kCases[] = {
      // Type mismatch: a % or & mark the number does not satisfy.
      {"1.5%", 13},
      {"%", 13},
      {"-%", 13},
      {".%", 13},
      {"12.0%", 13},
      {"12.%", 13},
      {"1E2%", 13},
      {"1E%", 13},
      {"40000%", 13},
      {"32768%", 13},
      {"-32769%", 13},
      {"1.5&", 13},
      {"2147483648&", 13},
      {"-2147483649&", 13},
      {"&HFFFF%", 13},
      {"&H%", 13},
      {"&O%", 13},
      {"&%", 13},
      {"&H80000000&", 13},
      {"&H-80000001&", 13},
      // A CR is not skipped before a based form, so the & is a bare mark.
      {"\r&H1F", 13},
      // Overflow: at or above the largest double, after rounding.
      {"1.8e308", 6},
      {"-1.8E308", 6},
      {"1.7976931348623157e308", 6},
      {"1000e306", 6},
      {"1E99999", 6},
      {"1E999999999999999999999999", 6},
      {"1E18446744073709551617", 6},
      {hexOver, 6},
      {octalOver, 6},
      // The value is formed before its mark is checked.
      {"1E400%", 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    EXPECT_EQ(failureOf([&] { numericValue(c.text); }), c.code);
  }
}

}  // namespace
