// The in-memory field read against the channel's own field read: the same
// values, the same ends, the same failures, over random and chosen bytes.
#include "maintenance/users/field_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/line_write.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/fake_platform.h"

namespace {

using namespace std::string_literals;

// What one way of reading gave: the values read before the end or the failure, so that two
// readings can be compared whole.
struct Reading {
  std::vector<std::string> values;
  FailureCode failure = 0;  ///< what ended the reading, 0 at the end of file
};

// Field reads through a channel until the end-of-file test or a failure.
Reading throughChannel(const std::string& bytes) {
  ScopedTempDir dir;
  dir.write("data.txt", bytes);
  FakePlatform fake;
  Runtime rt(fake.platform);
  Reading out;
  openChannel(rt, "data.txt", 1, ChannelMode::reading);
  try {
    // One read is made before the first end-of-file test, so an empty file goes through readField
    // too; throughScanner's loop has the same shape.
    do {
      std::string value;
      readField(rt, 1, value);
      out.values.push_back(value);
    } while (!atEndOfFile(rt, 1));
  } catch (const Failure& failure) {
    out.failure = failure.code;
  }
  closeAll(rt);
  return out;
}

// The same with the scanner over the bytes up to the end marker.
Reading throughScanner(std::string bytes) {
  // Without an end marker find() gives npos, and substr() then keeps the whole string.
  bytes = bytes.substr(0, bytes.find(kEndMarker));
  Reading out;
  std::size_t at = 0;
  std::string scratch;
  do {
    ScannedField field;
    bool touched = false;
    if (!scanField(bytes, at, &field, &scratch, &touched)) {
      out.failure = 62;
      return out;
    }
    // scanField only counts the bytes and sets no limit, so the limit is applied here, before the
    // value is kept: a field that is too long adds nothing to values.
    if (field.collected > kMaxFieldLength) {
      out.failure = 5;
      return out;
    }
    EXPECT_GE(field.next, at);
    at = field.next;
    // Copied, because the next scanField call may overwrite the scratch that the value points
    // into.
    out.values.emplace_back(field.value);
  } while (at < bytes.size());
  return out;
}

void expectSameReading(const std::string& bytes) {
  Reading channel = throughChannel(bytes);
  Reading scanner = throughScanner(bytes);
  EXPECT_EQ(scanner.failure, channel.failure);
  EXPECT_EQ(scanner.values, channel.values);
}

TEST(FieldScanTest, ChosenBytesReadAsTheChannelReadsThem) {
  // The last case shows that dropped bytes don't count towards the length: of 40000 NULs and an a,
  // the scanner gathers one byte.
  const std::string kCases[] = {
      "",
      "abc\r\n",
      "  abc  ,def\r\n",
      "\"a, b\" , next\r\n",
      "\"ab\"cd,e",
      "abc\ndef\r\n",
      "abc\rdef\r\n",
      "abc\n\n\rdef\r\n",
      "abc\n\r\ndef",
      "a\0b,\"c\0d\"\r\n"s,
      "\t\"quoted\" tail\",x\r\n",
      "\t \"un closed\r\n",
      "\"open to the end",
      "\"closed\"   ",
      "\"closed\"\r",
      "last\r",
      "x,\r\n\r\n",
      "ab\x1a"
      "cd\r\n",
      ",,,\r\n",
      "   ",
      "trailing tab\t ,x",
      std::string(32766, 'a') + ",b",
      std::string(32767, 'a') + ",b",
      "\"" + std::string(32767, 'q') + "\"",
      std::string(40000, '\0') + "a\r\n",
  };
  for (const std::string& bytes : kCases) {
    // Cut to 40 bytes, so that the cases of more than 32000 bytes keep a failure's message short.
    SCOPED_TRACE(bytes.substr(0, 40));
    expectSameReading(bytes);
  }
}

TEST(FieldScanTest, RandomBytesReadAsTheChannelReadsThem) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(13);
  // The end marker has to stay last: seven picks in eight leave out the last entry, so it comes up
  // about once in 96 bytes.
  const char kAlphabet[] = {'a',  'B',  ' ',  '\t', ',', '"',
                            '\r', '\n', '\0', 'z',  '1', '\x1a'};
  for (int round = 0; round < 1500; ++round) {
    std::string bytes;
    std::size_t length = random() % 60;
    for (std::size_t i = 0; i < length; ++i) {
      // The end marker rarely, so that most rounds read to the end.
      std::size_t pick = random() % (sizeof kAlphabet - (random() % 8 ? 1 : 0));
      bytes += kAlphabet[pick];
    }
    SCOPED_TRACE(round);
    expectSameReading(bytes);
  }
}

TEST(FieldScanTest, ATouchedEndIsSaidWheneverMoreBytesCouldChangeTheField) {
  struct Case {
    std::string bytes;
    bool touched;
  };
  // A CR at the end counts as touched because an LF could still follow it. A closed quote with
  // spaces and an x does not, as the read stops at the x.
  const Case kCases[] = {
      {"abc,", false},  {"abc\r\n", false}, {"abc\r", true},
      {"abc", true},    {"   ", true},      {"\"ab", true},
      {"\"ab\"", true}, {"\"ab\",", false}, {"\"ab\"  x", false},
      {"ab\n", true},   {"ab\n\r", true},   {"ab\nc,", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    ScannedField field;
    std::string scratch;
    bool touched = false;
    // The result is not checked, since the case of three spaces returns false and must still set
    // touched.
    scanField(c.bytes, 0, &field, &scratch, &touched);
    EXPECT_EQ(touched, c.touched);
  }
}

TEST(FieldScanTest, VerbatimOnlyWhereTheBytesAreTheValueAndItsEnd) {
  struct Case {
    std::string bytes;
    bool verbatim;
    char ended;
  };
  // Skipped spaces, trimmed blanks, quotes and a dropped LF each make the value differ from the
  // bytes. The quoted case also leaves ended at 0, although CR and LF follow it.
  const Case kCases[] = {
      {"abc\r\n", true, '\r'},   {"abc,", true, ','},
      {" abc\r\n", false, '\r'}, {"abc \r\n", false, '\r'},
      {"\"abc\"\r\n", false, 0}, {"a\nbc\r\n", false, '\r'},
      {"abc\r", false, 0},       {"abc", false, 0},
      {"\tabc,", false, ','},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    ScannedField field;
    std::string scratch;
    bool touched = false;
    ASSERT_TRUE(scanField(c.bytes, 0, &field, &scratch, &touched));
    EXPECT_EQ(field.verbatim, c.verbatim);
    EXPECT_EQ(field.ended, c.ended);
  }
}

TEST(FieldScanTest, FindFieldBreakFindsTheFirstSeparatorAtAnyOffset) {
  for (std::size_t length = 0; length < 40; ++length) {
    for (char separator : {',', '\r', '\n', '\0'}) {
      std::string bytes(length, 'x');
      bytes += separator;
      // The commas show up a missed separator: with length 5, passing over a CR would give 6.
      bytes += std::string(20, ',');
      // Starting at each offset up to the separator itself covers runs of 0 to 39 bytes before it.
      for (std::size_t from = 0; from <= length; ++from) {
        EXPECT_EQ(findFieldBreak(bytes, from), length);
      }
    }
    EXPECT_EQ(findFieldBreak(std::string(length, 'y'), 0), length);
  }
}

}  // namespace
