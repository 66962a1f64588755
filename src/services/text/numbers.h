// Numbers as the maintenance logic stores and tests them: every stored number
// is single precision, computed results are extended precision until stored.
#ifndef VELMORA_SERVICES_TEXT_NUMBERS_H_
#define VELMORA_SERVICES_TEXT_NUMBERS_H_

#include <cstdint>

#include "services/runtime/failure.h"

/// `value` rounded to single precision, to nearest with halves to even.
/// Raises 6 "Overflow" when that would be infinite, or for not-a-number.
float storeSingle(long double value);

/// `value` rounded to the nearest whole number, halves to even (14.5 gives
/// 14, 15.5 gives 16). Raises 6 "Overflow" outside -32768 to 32767.
std::int16_t roundToInteger(long double value);

/// -1, 0 or 1 as `a` is less than, equal to or greater than `b`, exactly.
/// REQUIRES: neither is not-a-number.
int compareNumbers(long double a, long double b);

#endif  // VELMORA_SERVICES_TEXT_NUMBERS_H_
