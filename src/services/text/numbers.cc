#include "services/text/numbers.h"

#include <cmath>
#include <limits>

#include "services/runtime/failure.h"

namespace {

// Sums and differences keep a 64-bit significand until they are stored.
static_assert(std::numeric_limits<long double>::digits >= 64);

// Halfway between the largest float and 2^128; ties go to the even 2^128,
// so from here on the rounded value would be infinite.
constexpr long double kSingleOverflow = 0x1.ffffffp127L;

}  // namespace

float storeSingle(long double value) {
  // Tested before converting: an out-of-range conversion is undefined in C++.
  if (!(std::fabs(value) < kSingleOverflow)) {
    raiseFailure(kOverflow);
  }
  return static_cast<float>(value);
}

std::int16_t roundToInteger(long double value) {
  // The rounding mode is never changed from to-nearest, halves to even.
  const long double whole = std::nearbyint(value);
  if (!(whole >= -32768.0L && whole <= 32767.0L)) {
    raiseFailure(kOverflow);
  }
  return static_cast<std::int16_t>(whole);
}

int compareNumbers(long double a, long double b) {
  return (a > b) - (a < b);
}
