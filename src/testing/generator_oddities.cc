/*
 * Turns a drawn kind number into one deliberate oddity or piece of damage, given back as text. The
 * functions keep no state, so the same kind and input give the same bytes. For values, dates and
 * damaged ends a kind past the last case falls to the default; line ends index a table instead.
 */
#include "testing/generator_oddities.h"

namespace {

using namespace std::string_literals;

std::string twoDigits(unsigned n) {
  return std::string(1, static_cast<char>('0' + n / 10 % 10)) +
         static_cast<char>('0' + n % 10);
}

std::string fourDigits(int year) {
  std::string text = std::to_string(year);
  // The size test keeps the unsigned subtraction from wrapping for longer years; 987 gives 0987.
  return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

std::string dateText(const std::chrono::year_month_day& d) {
  return twoDigits(static_cast<unsigned>(d.month())) + "-" +
         twoDigits(static_cast<unsigned>(d.day())) + "-" +
         fourDigits(static_cast<int>(d.year()));
}

}  // namespace

std::string oddValue(std::string text, std::uint64_t kind) {
  switch (kind) {
    case 0:
      text = "\"" + text + ", quoted\"";
      break;
    case 1:
      text = "  " + text + "  ";
      break;
    case 2:
      text = "\t" + text;
      break;
    case 3:
      text += "\nmore";
      break;
    case 4:
      // The s suffix keeps both bytes, NUL and x; as a C string this would append nothing.
      text += "\0x"s;
      break;
    case 5:
      text = "\"" + text + "\"  ";
      break;
    case 6:
      text = "\t\"" + text + "\" rest";
      break;
    case 7:
      text.clear();
      break;
    case 8:
      text = "\" lead space\"";
      break;
    default:
      text = "\"" + text + "\r\n, on two lines\"";
  }
  return text;
}

std::string_view oddLineEnd(std::uint64_t kind) {
  static constexpr std::string_view kEnds[] = {",", "\r", "\n\r\n"};
  // Not range-checked, so kind must stay below kOddLineEndKinds.
  return kEnds[kind];
}

std::string oddDate(std::uint64_t kind,
                    const std::chrono::year_month_day& today) {
  using namespace std::chrono;
  std::string month = twoDigits(static_cast<unsigned>(today.month()));
  std::string day = twoDigits(static_cast<unsigned>(today.day()));
  std::string year = fourDigits(static_cast<int>(today.year()));
  switch (kind) {
    case 0:
      return "";
    case 1:
      return month + "-" + day + "-9E99";
    case 2:
      return "%-" + day + "-" + year;
    case 3:
      return std::to_string(static_cast<unsigned>(today.month())) + "-1-" +
             year;
    case 4:
      return month + "-" + day + "-1.5%";
    case 5:
      // Going through sys_days lets the subtraction cross months: 15 June 2026 gives 05-20-2026
      // after the blank.
      return " " + dateText(year_month_day{sys_days{today} - days{26}});
    case 6:
      return dateText((today.year() - years{1}) / December / 31);
    default:
      // Adding months carries into the year: June 2026 gives 01-15-2027.
      return dateText((year_month{today.year(), today.month()} + months{7}) /
                      15);
  }
}

std::string damagedEnd(std::uint64_t kind) {
  switch (kind) {
    case 0:
      return "half,a,record\r\n";
    case 1:
      return "\r\n";
    case 2:
      // The literal is split because the hex escape would otherwise take the next letter, a, as
      // another digit.
      return "\x1a"
             "after the marker\r\n";
    case 3:
      return std::string(32767, 'L') + "\r\n";
    case 4:
      return "\"never closed";
    default:
      return "lone";
  }
}
