// Reads the number written at the start of a text: a decimal number, in which
// blanks are ignored, or a whole number in hexadecimal or octal after an &.
#ifndef VELMORA_SERVICES_TEXT_NUMERIC_VALUE_H_
#define VELMORA_SERVICES_TEXT_NUMERIC_VALUE_H_

#include <string_view>

/// The number at the start of `text`, rounded to the nearest double; anything
/// after it is ignored and a text without digits gives 0 (never -0). Raises
/// 6 "Overflow" for a magnitude at or above the largest double, and
/// 13 "Type mismatch" when a % or & mark follows a number that is not a whole
/// number in the 16-bit or 32-bit range.
double numericValue(std::string_view text);

#endif  // VELMORA_SERVICES_TEXT_NUMERIC_VALUE_H_
