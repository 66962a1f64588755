// Text helpers of the maintenance logic: the clock as text, the command
// tail, the upper-case copy, the substring and the comparison.
#ifndef VELMORA_SERVICES_TEXT_TEXT_H_
#define VELMORA_SERVICES_TEXT_TEXT_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "services/text/text_space.h"

struct Runtime;

/// mm-dd-yyyy of a clock reading.
std::string dateTextOf(const ClockReading& reading);
/// hh:mm:ss of a clock reading rounded to the nearest second; the hour
/// reads 24 from 23:59:59.50 to midnight.
std::string timeTextOf(const ClockReading& reading);
/// The command tail as the services give it: leading spaces skipped, cut at
/// the first CR or NUL, a to z upper-cased.
std::string commandTailOf(std::string_view source);
/// a to z turned into A to Z; every other byte unchanged.
inline char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
/// Eight bytes upper-cased at once: a byte from 'a' to 'z' loses its 0x20
/// bit; bytes from 0x80 up stay as they are.
inline std::uint64_t upperAsciiWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t low = word & ~kHigh;
  std::uint64_t fromA = low + (0x80 - 'a') * kOnes;
  std::uint64_t pastZ = low + (0x80 - 'z' - 1) * kOnes;
  std::uint64_t lower = fromA & ~pastZ & ~word & kHigh;
  return word ^ (lower >> 2);
}
/// `text` with a to z upper-cased, into `out`, whose room is reused. Inline
/// and eight bytes at a time: the fast loop upper-cases every score key.
inline void upperCaseInto(std::string& out, std::string_view text) {
  out.resize(text.size());
  const char* from = text.data();
  char* to = out.data();
  std::size_t n = text.size();
  for (; n >= 8; from += 8, to += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, from, 8);
    word = upperAsciiWord(word);
    std::memcpy(to, &word, 8);
  }
  for (; n > 0; ++from, ++to, --n) {
    *to = upperAscii(*from);
  }
}
/// `text` with a to z upper-cased.
std::string upperCaseOf(std::string_view text);
/// Bytes of the data as a line on standard error or in the system log
/// shows them: printable ASCII as it is, a backslash doubled, every other
/// byte as \xNN (lower-case hex), so that no byte acts on the terminal and
/// the bytes can be told back from the line.
std::string escapedForMessage(std::string_view bytes);

TempText dateText(Runtime& rt);
TempText timeText(Runtime& rt);
TempText commandTail(Runtime& rt);
TempText upperCase(Runtime& rt, std::string_view text);
/// Raises 5 for a negative length or a start below 1.
TempText substring(Runtime& rt, std::string_view text, int start, int length);

/// -1, 0 or 1: the first text against the second, as unsigned bytes.
int compareText(std::string_view first, std::string_view second);

/// Local subroutine depth; leaving with none entered raises 3.
void enterSubroutine(Runtime& rt);
void leaveSubroutine(Runtime& rt);

#endif  // VELMORA_SERVICES_TEXT_TEXT_H_
