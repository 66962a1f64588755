#include "services/text/numeric_value.h"

#include <cfloat>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "services/runtime/failure.h"
#include "services/text/numbers.h"

namespace {

// Digits beyond these count only for the magnitude.
constexpr std::size_t kSignificantDigits = 18;

// A written exponent stops growing here: no text is long enough for its
// digits to bring such a power of ten back into the double range.
constexpr std::int64_t kExponentLimit = 1'000'000'000'000'000;

constexpr int kEnd = -1;

bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

// Blanks inside a decimal number neither end it nor count as part of it.
bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int byteAt(std::string_view text, std::size_t pos) {
  return pos < text.size() ? static_cast<unsigned char>(text[pos]) : kEnd;
}

// The digit's value in `base` (8 or 16), or -1.
int basedDigit(int c, int base) {
  if (c >= '0' && c <= '7') {
    return c - '0';
  }
  if (base == 16) {
    if (c == '8' || c == '9') {
      return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
  }
  return -1;
}

// The mark never changes the value; % and & only demand a fitting whole
// number, where "whole" means at least one digit, no point, no exponent.
void checkTypeMark(int mark, bool whole, double value) {
  if (mark == '%' && !(whole && value >= -32768.0 && value <= 32767.0)) {
    raiseFailure(kTypeMismatch);
  }
  if (mark == '&' &&
      !(whole && value >= -2147483648.0 && value <= 2147483647.0)) {
    raiseFailure(kTypeMismatch);
  }
}

// Converts a text the parser has built itself, so the only way it can go
// wrong is a result outside the double range; `tooSmall` says which side.
double convert(const std::string& number, std::chars_format format,
               bool tooSmall) {
  double value = 0.0;
  const std::errc error =
      std::from_chars(number.data(), number.data() + number.size(), value,
                      format)
          .ec;
  if (error == std::errc::result_out_of_range && tooSmall) {
    return 0.0;
  }
  if (error != std::errc() || !(value < DBL_MAX)) {
    raiseFailure(kOverflow);
  }
  return value;
}

// `digits` (no leading zero, at most 18) times ten to `exponent`.
double scaledDecimal(const std::string& digits, std::int64_t exponent) {
  // The value lies in [10^(order-1), 10^order).
  const std::int64_t order =
      exponent + static_cast<std::int64_t>(digits.size());
  if (order > 310) {
    raiseFailure(kOverflow);
  }
  if (order < -330) {
    return 0.0;
  }
  return convert(digits + "e" + std::to_string(exponent),
                 std::chars_format::scientific, order <= 0);
}

// Skips blanks wherever it looks, as the decimal form wants.
struct DecimalReader {
  std::string_view text;
  std::size_t pos;

  int peek() {
    while (isBlank(byteAt(text, pos))) {
      ++pos;
    }
    return byteAt(text, pos);
  }
  void advance() { ++pos; }
};

double decimalValue(std::string_view text, std::size_t pos) {
  DecimalReader in{text, pos};
  bool negative = false;
  if (in.peek() == '+' || in.peek() == '-') {
    negative = in.peek() == '-';
    in.advance();
  }

  std::string digits;  // significant digits, without leading zeros
  std::int64_t exponent = 0;
  bool anyDigit = false;
  bool point = false;
  for (int c = in.peek(); isDigit(c) || (c == '.' && !point); c = in.peek()) {
    if (c == '.') {
      point = true;
    } else {
      anyDigit = true;
      if (digits.size() < kSignificantDigits && (c != '0' || !digits.empty())) {
        digits.push_back(static_cast<char>(c));
        exponent -= point ? 1 : 0;
      } else if (digits.empty()) {
        exponent -= point ? 1 : 0;  // a leading zero only places the point
      } else {
        exponent += point ? 0 : 1;  // a dropped digit still scales the value
      }
    }
    in.advance();
  }

  const int letter = in.peek();
  const bool exponentLetter =
      letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd';
  if (exponentLetter) {
    in.advance();
    bool negativeExponent = false;
    if (in.peek() == '+' || in.peek() == '-') {
      negativeExponent = in.peek() == '-';
      in.advance();
    }
    std::int64_t written = 0;
    for (int c = in.peek(); isDigit(c); c = in.peek()) {
      if (written < kExponentLimit) {
        written = written * 10 + (c - '0');
      }
      in.advance();
    }
    exponent += negativeExponent ? -written : written;
  }

  double value = digits.empty() ? 0.0 : scaledDecimal(digits, exponent);
  if (negative && value != 0.0) {
    value = -value;
  }
  checkTypeMark(in.peek(), anyDigit && !point && !exponentLetter, value);
  return value;
}

// Octal digits regrouped as hexadecimal ones, so that one correctly rounding
// conversion serves both bases. REQUIRES: every byte is 0 to 7.
std::string octalAsHex(std::string_view octal) {
  std::string hex;
  const std::size_t bits = 3 * octal.size();
  // Zero bits in front make the total a whole number of nibbles.
  unsigned pending = static_cast<unsigned>((4 - bits % 4) % 4);
  unsigned accumulator = 0;
  for (const char c : octal) {
    accumulator = (accumulator << 3) | static_cast<unsigned>(c - '0');
    pending += 3;
    if (pending >= 4) {
      pending -= 4;
      hex.push_back("0123456789ABCDEF"[(accumulator >> pending) & 0xF]);
      accumulator &= (1u << pending) - 1;
    }
  }
  return hex;
}

// `pos` is just past the ampersand; no blanks are skipped from here on.
// The whole number is rounded to the nearest double like a decimal one,
// so it fails with 6 once it reaches the largest double.
double basedValue(std::string_view text, std::size_t pos) {
  int base = 8;
  const int prefix = byteAt(text, pos);
  if (prefix == 'H' || prefix == 'h') {
    base = 16;
    ++pos;
  } else if (prefix == 'O' || prefix == 'o') {
    ++pos;
  }
  bool negative = false;
  if (byteAt(text, pos) == '+' || byteAt(text, pos) == '-') {
    negative = byteAt(text, pos) == '-';
    ++pos;
  }
  const std::size_t start = pos;
  while (basedDigit(byteAt(text, pos), base) >= 0) {
    ++pos;
  }
  std::string_view digits = text.substr(start, pos - start);
  const bool anyDigit = !digits.empty();
  while (!digits.empty() && digits.front() == '0') {
    digits.remove_prefix(1);
  }

  double value = 0.0;
  if (!digits.empty()) {
    value = convert(base == 16 ? std::string(digits) : octalAsHex(digits),
                    std::chars_format::hex, false);
  }
  if (negative && value != 0.0) {
    value = -value;
  }
  checkTypeMark(byteAt(text, pos), anyDigit, value);
  return value;
}

}  // namespace

double numericValue(std::string_view text) {
  std::size_t pos = 0;
  // A carriage return is not among the blanks skipped before an ampersand.
  for (int c = byteAt(text, pos); c == ' ' || c == '\t' || c == '\n';
       c = byteAt(text, pos)) {
    ++pos;
  }
  if (byteAt(text, pos) == '&') {
    return basedValue(text, pos + 1);
  }
  return decimalValue(text, pos);
}
