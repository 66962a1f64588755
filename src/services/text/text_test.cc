#include "services/text/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "services/text/text_space.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

using namespace std::string_view_literals;

// A runtime over fakes in a fresh directory.
class TextTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  FakePlatform fake_;
  Runtime rt_{fake_.platform};
};

std::string describe(const ClockReading& r) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%02d",
                r.year, r.month, r.day, r.hour, r.minute, r.second,
                r.hundredths);
  return buffer;
}

TEST(ClockTextTest, TimeTextRoundsToTheNearestSecond) {
  struct Case {
    ClockReading reading;
    const char* text;
  };
  const Case kCases[] = {
      {{1996, 7, 4, 12, 0, 0, 49}, "12:00:00"},
      {{1996, 7, 4, 12, 0, 0, 50}, "12:00:01"},
      {{1996, 7, 4, 12, 0, 59, 50}, "12:01:00"},
      {{1996, 7, 4, 12, 59, 59, 50}, "13:00:00"},
      // The hour is not wrapped: it reads 24 until midnight.
      {{1996, 7, 4, 23, 59, 59, 49}, "23:59:59"},
      {{1996, 7, 4, 23, 59, 59, 50}, "24:00:00"},
      {{1996, 7, 4, 23, 59, 59, 99}, "24:00:00"},
      {{1996, 7, 5, 0, 0, 0, 0}, "00:00:00"},
      {{1996, 7, 5, 9, 5, 7, 99}, "09:05:08"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(describe(c.reading));
    EXPECT_EQ(timeTextOf(c.reading), c.text);
  }
}

TEST(ClockTextTest, DateText) {
  struct Case {
    ClockReading reading;
    const char* text;
  };
  const Case kCases[] = {
      {{1999, 12, 31, 23, 59, 59, 99}, "12-31-1999"},
      {{2000, 1, 1, 0, 0, 0, 0}, "01-01-2000"},
      {{1996, 7, 4, 12, 0, 0, 0}, "07-04-1996"},
      {{2000, 1, 5, 12, 0, 0, 0}, "01-05-2000"},
      {{1980, 1, 1, 0, 0, 0, 0}, "01-01-1980"},
      {{2099, 12, 31, 0, 0, 0, 0}, "12-31-2099"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(describe(c.reading));
    EXPECT_EQ(dateTextOf(c.reading), c.text);
  }
}

TEST_F(TextTest, ClockTextsReadTheClockAfreshOnEveryCall) {
  fake_.clock.reading = {1999, 12, 31, 23, 59, 59, 49};
  EXPECT_EQ(dateText(rt_).str(), "12-31-1999");
  EXPECT_EQ(timeText(rt_).str(), "23:59:59");
  fake_.clock.reading = {2000, 1, 1, 0, 0, 1, 0};
  EXPECT_EQ(dateText(rt_).str(), "01-01-2000");
  EXPECT_EQ(timeText(rt_).str(), "00:00:01");
}

TEST(CommandTailTest, Cases) {
  struct Case {
    std::string_view source;
    std::string_view tail;
  };
  const Case kCases[] = {
      {"test", "TEST"},
      {" Test", "TEST"},
      {"TEST", "TEST"},
      {"   test", "TEST"},
      // Only spaces are skipped, and only at the start.
      {"TEST ", "TEST "},
      {"\tTEST", "\tTEST"},
      {" a  b\t", "A  B\t"},
      {"", ""},
      {"   ", ""},
      // Cut at the first CR or NUL.
      {"te\rst", "TE"},
      {"te\0st"sv, "TE"},
      {"\rtest", ""},
      // Only a to z change: the neighbours of the range and bytes from 128
      // stay as they are.
      {"`az{@AZ[", "`AZ{@AZ["},
      {"\xe4\xfc\xe1x", "\xe4\xfc\xe1X"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.source));
    EXPECT_EQ(commandTailOf(c.source), c.tail);
  }
}

TEST_F(TextTest, CommandTailIsTheSameOnEveryCall) {
  rt_.commandSource = " Test";
  TempText first = commandTail(rt_);
  TempText second = commandTail(rt_);
  EXPECT_EQ(first.str(), "TEST");
  EXPECT_EQ(second.str(), "TEST");
  EXPECT_EQ(compareText(first.view(), "TEST"), 0);
}

TEST(UpperCaseTest, ChangesOnlyTheAsciiLetters) {
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every += static_cast<char>(b);
  }
  std::string upper = upperCaseOf(every);
  ASSERT_EQ(upper.size(), every.size());
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    int expected = (b >= 'a' && b <= 'z') ? b - 32 : b;
    EXPECT_EQ(static_cast<unsigned char>(upper[static_cast<std::size_t>(b)]),
              expected);
  }
  EXPECT_EQ(upperCaseOf(""), "");
}

TEST(EscapedForMessageTest, Cases) {
  struct Case {
    std::string bytes;
    const char* shown;
  };
  const Case kCases[] = {
      {"Anna", "Anna"},
      {"", ""},
      {" ~'\"!", " ~'\"!"},  // printable ASCII, quotes included
      {"Max\x1b[2J", "Max\\x1b[2J"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a\\b", "a\\\\b"},
      {"\\x41", "\\\\x41"},  // not to be read as 'A'
      {"two\r\nlines\t", "two\\x0d\\x0alines\\x09"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
      {"J\xc3\xbcrgen", "J\\xc3\\xbcrgen"},  // UTF-8 too: no terminal guess
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escapedForMessage(c.bytes), c.shown);
  }
}

// Every byte, alone and between others: what is shown holds nothing but
// printable ASCII, and reads back to the bytes it shows.
TEST(EscapedForMessageTest, EveryByteIsPrintableAndReadsBack) {
  auto readBack = [](std::string_view shown) {
    std::string bytes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] != '\\') {
        bytes += shown[i];
      } else if (shown.at(i + 1) == '\\') {
        bytes += '\\';
        i += 1;
      } else {
        EXPECT_EQ(shown.at(i + 1), 'x') << shown;
        bytes += static_cast<char>(
            std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16));
        i += 3;
      }
    }
    return bytes;
  };
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string bytes = "a" + std::string(1, static_cast<char>(b)) + "\\x";
    std::string shown = escapedForMessage(bytes);
    for (char c : shown) {
      EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << shown;
    }
    EXPECT_EQ(readBack(shown), bytes);
  }
}

// Eight bytes are upper-cased at once and the rest one by one: every byte
// in every place of a word and of the tail, beside neighbours that are the
// letters' edges, into room that held a longer text before.
TEST(UpperCaseTest, EveryByteInEveryPlaceOfAWordAndOfTheTail) {
  std::string out(40, 'x');
  for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 19u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string text(length, '`');
        for (std::size_t i = 0; i < length; i += 2) {
          text[i] = '{';
        }
        text[at] = static_cast<char>(b);
        upperCaseInto(out, text);
        std::string expected = text;
        for (char& c : expected) {
          c = upperAscii(c);
        }
        ASSERT_EQ(out, expected)
            << "length " << length << ", byte " << b << " at " << at;
      }
    }
  }
}

TEST_F(TextTest, Substring) {
  struct Case {
    std::string_view text;
    int start;
    int length;
    std::string_view result;
  };
  const Case kCases[] = {
      {"07-04-1996", 1, 2, "07"},
      {"07-04-1996", 4, 2, "04"},
      {"07-04-1996", 7, 4, "1996"},
      {"07-04-1996", 7, 2, "19"},
      {"07-04-96", 7, 4, "96"},
      {"7-1-1996", 1, 2, "7-"},
      {"7-1-1996", 4, 2, "-1"},
      {"7-1-1996", 7, 4, "96"},
      // From position 7 of a 6-character text, and beyond.
      {"abcdef", 7, 4, ""},
      {"abcdef", 100, 1, ""},
      {"abcdef", 6, 4, "f"},
      {"abcdef", 1, 0, ""},
      {"abcdef", 1, 32767, "abcdef"},
      {"", 1, 2, ""},
      {"a\0b"sv, 2, 2, "\0b"sv},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start) +
                 " for " + std::to_string(c.length));
    EXPECT_EQ(substring(rt_, c.text, c.start, c.length).view(), c.result);
  }

  struct BadCase {
    int start;
    int length;
  };
  const BadCase kBad[] = {{1, -1}, {0, 2}, {-1, 2}, {0, -1}, {100, -1}};
  for (const auto& c : kBad) {
    SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.length));
    EXPECT_EQ(failureOf([&] { substring(rt_, "abcdef", c.start, c.length); }),
              5);
  }
}

TEST(CompareTextTest, Cases) {
  struct Case {
    std::string_view first;
    std::string_view second;
    int order;
  };
  const Case kCases[] = {
      {"TEST", "TEST", 0},
      {"", "", 0},
      // Bytes compare unsigned: 0x80 is above every ASCII byte.
      {"\x80", "a", 1},
      {"a", "\xff", -1},
      {"\x7f", "\x80", -1},
      // The shorter text is the lesser when no pair differs.
      {"TES", "TEST", -1},
      {"TEST", "TES", 1},
      {"", "\0"sv, -1},
      // No folding of case and no trimming of blanks.
      {"test", "TEST", 1},
      {"TEST ", "TEST", 1},
      {"\tTEST", "TEST", -1},
      {"a\0c"sv, "a\0b"sv, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.first) + " against " + std::string(c.second));
    EXPECT_EQ(compareText(c.first, c.second), c.order);
  }
}

TEST_F(TextTest, AtMostTwentyTemporaries) {
  std::vector<std::unique_ptr<TempText>> alive;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    alive.push_back(std::make_unique<TempText>(upperCase(rt_, "x")));
  }
  EXPECT_EQ(failureOf([&] { upperCase(rt_, "x"); }), 16);
  EXPECT_EQ(failureOf([&] { substring(rt_, "abc", 1, 1); }), 16);
  // The empty text is shared and takes no slot.
  EXPECT_EQ(substring(rt_, "abc", 9, 1).size(), 0u);
  EXPECT_EQ(upperCase(rt_, "").size(), 0u);
  // A released temporary gives its slot back.
  alive.pop_back();
  EXPECT_EQ(upperCase(rt_, "y").str(), "Y");
  alive.clear();
  EXPECT_EQ(rt_.text.temporaries, 0);
  EXPECT_EQ(rt_.text.used, 0u);
}

TEST_F(TextTest, TextBudgetExhausted) {
  rt_.text.budget = 10;
  std::string field;
  assignText(rt_.text, field, "12345678");
  EXPECT_EQ(failureOf([&] { upperCase(rt_, "abc"); }), 14);
  EXPECT_EQ(failureOf([&] { substring(rt_, "abcdef", 1, 3); }), 14);
  // A failed text leaves the space as it was.
  EXPECT_EQ(rt_.text.used, 8u);
  EXPECT_EQ(rt_.text.temporaries, 0);
  EXPECT_EQ(upperCase(rt_, "ab").str(), "AB");
  EXPECT_EQ(failureOf([&] { assignText(rt_.text, field, "12345678901"); }), 14);
  EXPECT_EQ(field, "12345678");
  releaseText(rt_.text, field);
  EXPECT_EQ(upperCase(rt_, "abcdefghij").str(), "ABCDEFGHIJ");
}

TEST_F(TextTest, Subroutines) {
  EXPECT_EQ(failureOf([&] { leaveSubroutine(rt_); }), 3);
  EXPECT_EQ(rt_.subroutineDepth, 0);
  enterSubroutine(rt_);
  leaveSubroutine(rt_);
  // One return per entry: the second has nothing to return to.
  EXPECT_EQ(failureOf([&] { leaveSubroutine(rt_); }), 3);
  EXPECT_EQ(rt_.subroutineDepth, 0);
}

TEST_F(TextTest, SubroutineDepthHasALimit) {
  EXPECT_EQ(failureOf([&] {
              for (int i = 0; i < 100000; ++i) {
                enterSubroutine(rt_);
              }
            }),
            kOutOfStackSpace);
}

}  // namespace
