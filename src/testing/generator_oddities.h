// What the directory generator puts in on purpose for the tests: values,
// line ends and dates with an oddity the field read knows, and damaged
// ends of files. Each is chosen by a kind the generator draws.
#ifndef VELMORA_TESTING_GENERATOR_ODDITIES_H_
#define VELMORA_TESTING_GENERATOR_ODDITIES_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

/// Kinds of odd values, odd line ends, odd dates and damaged ends.
constexpr std::uint64_t kOddValueKinds = 10;
constexpr std::uint64_t kOddLineEndKinds = 3;
constexpr std::uint64_t kOddDateKinds = 8;
constexpr std::uint64_t kDamageKinds = 6;

/// `text` with an oddity: in quotes around a comma or a line end, in
/// quotes followed by blanks or more, after blanks or a tab, with a bare
/// line feed or a NUL, or nothing at all.
std::string oddValue(std::string text, std::uint64_t kind);

/// A comma, a lone CR, or LF CR LF, where CR LF would end a field.
std::string_view oddLineEnd(std::uint64_t kind);

/// A record date that is no date, or an odd one, against `today`: empty,
/// a year of 9E99 or 1.5%, a type mark for the month, a month of one
/// digit, a leading blank, the last day of last year, months ahead.
std::string oddDate(std::uint64_t kind,
                    const std::chrono::year_month_day& today);

/// The end of a damaged file: a record cut short, an empty line, the end
/// marker and more after it, an over-long field, an open quote, a last
/// line with no end.
std::string damagedEnd(std::uint64_t kind);

#endif  // VELMORA_TESTING_GENERATOR_ODDITIES_H_
