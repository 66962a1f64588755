/*
 * Builds plain strings from clock readings, the command tail and raw bytes, and hands them out as
 * TempText charged to the runtime's text space. The Runtime variants read the clock or the command
 * source anew on every call, so a date and a time taken in succession can straddle midnight. The
 * subroutine depth is checked before it changes, so a failure leaves it as it was.
 */
#include "services/text/text.h"

#include <cstdio>

#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"

namespace {

void appendTwoDigits(std::string& out, int value) {
  // Only the last two decimal digits are kept: 5 gives 05, 123 gives 23.
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// Deep enough for any sound run: the logic nests one subroutine at most.
constexpr int kMaxSubroutineDepth = 1000;

}  // namespace

std::string dateTextOf(const ClockReading& reading) {
  std::string out;
  appendTwoDigits(out, reading.month);
  out += '-';
  appendTwoDigits(out, reading.day);
  out += '-';
  // Years outside 1980 to 2099 still show their own century.
  int year = reading.year;
  appendTwoDigits(out, year / 100);
  appendTwoDigits(out, year % 100);
  return out;
}

std::string timeTextOf(const ClockReading& reading) {
  int hour = reading.hour;
  int minute = reading.minute;
  int second = reading.second;
  // The carry must run upward in this order: 12:59:59.50 passes through second 60 and minute 60 to
  // reach 13:00:00.
  if (reading.hundredths >= 50) {
    ++second;
  }
  if (second >= 60) {
    second = 0;
    ++minute;
  }
  if (minute >= 60) {
    minute = 0;
    ++hour;
  }
  std::string out;
  appendTwoDigits(out, hour);
  out += ':';
  appendTwoDigits(out, minute);
  out += ':';
  appendTwoDigits(out, second);
  return out;
}

std::string commandTailOf(std::string_view source) {
  std::size_t start = 0;
  while (start < source.size() && source[start] == ' ') {
    ++start;
  }
  std::string out;
  for (std::size_t i = start; i < source.size(); ++i) {
    char c = source[i];
    if (c == '\r' || c == '\0') {
      break;
    }
    out += c;
  }
  return upperCaseOf(out);
}

std::string upperCaseOf(std::string_view text) {
  std::string out;
  upperCaseInto(out, text);
  return out;
}

std::string escapedForMessage(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE4 would be negative and index outside kHex;
    // unsigned, it gives e and 4.
    auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (u >= 0x20 && u <= 0x7E) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[u >> 4];
      shown += kHex[u & 0xF];
    }
  }
  return shown;
}

TempText dateText(Runtime& rt) {
  return TempText(rt.text, dateTextOf(rt.platform.clock.now()));
}

TempText timeText(Runtime& rt) {
  return TempText(rt.text, timeTextOf(rt.platform.clock.now()));
}

TempText commandTail(Runtime& rt) {
  return TempText(rt.text, commandTailOf(rt.commandSource));
}

TempText upperCase(Runtime& rt, std::string_view text) {
  return TempText(rt.text, upperCaseOf(text));
}

TempText substring(Runtime& rt, std::string_view text, int start, int length) {
  // Checked before the position, so start 100 with length -1 fails instead of giving the empty
  // text.
  if (length < 0 || start < 1) {
    raiseFailure(kIllegalFunctionCall);
  }
  std::size_t from = static_cast<std::size_t>(start - 1);
  // substr throws for a start past the end but shortens an overlong length itself: start 6, length
  // 4 of abcdef gives f.
  if (from >= text.size()) {
    return TempText(rt.text, std::string());
  }
  return TempText(rt.text, std::string(text.substr(
                               from, static_cast<std::size_t>(length))));
}

int compareText(std::string_view first, std::string_view second) {
  int order = first.compare(second);  // char_traits<char> compares unsigned
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void enterSubroutine(Runtime& rt) {
  // The 1000th nested entry still succeeds; the next one raises.
  if (rt.subroutineDepth >= kMaxSubroutineDepth) {
    raiseFailure(kOutOfStackSpace);
  }
  ++rt.subroutineDepth;
}

void leaveSubroutine(Runtime& rt) {
  if (rt.subroutineDepth == 0) {
    raiseFailure(kReturnWithoutGosub);
  }
  --rt.subroutineDepth;
}
