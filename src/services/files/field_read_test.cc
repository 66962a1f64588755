/*
 * Checks field reads and end-of-file tests on small files written by the tests themselves: the
 * values, the end state around each read and the numbers of the failures. A table drives the first
 * test, where each row becomes a file that is opened, read field by field and then read once too
 * often. The other two tests cover the limits on a field's length and on the text space.
 */
#include "services/files/field_read.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/channels_fixture.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

using namespace std::string_literals;

struct Read {
  std::string value;
  bool eofAfter;
};

// One file and what reading it must give, in order. An empty list of reads means that the first
// read already fails, which can happen even with eofAtStart false: three spaces are data to eof(),
// but hold no field.
struct FieldCase {
  const char* name;
  std::string bytes;
  bool eofAtStart;
  std::vector<Read> reads;
};

TEST_F(ChannelsTest, FieldReadAndEndOfFile) {
  // Longer than 255 bytes, so the gathering passes its second text-space check, made when 255
  // bytes are held.
  const std::string kLong(300, 'v');
  const FieldCase kCases[] = {
      {"CR LF end", "abc\r\n", false, {{"abc", true}}},
      {"CR LF and end marker", "abc\r\n\x1A", false, {{"abc", true}}},
      {"no line end", "abc", false, {{"abc", true}}},
      {"bare LF at the end", "abc\n", false, {{"abc", true}}},
      {"empty last line", "abc\r\n\r\n", false, {{"abc", false}, {"", true}}},
      {"empty file", "", true, {}},
      {"spaces only", "   ", false, {}},
      {"spaces around",
       "  abc  ,def\r\n",
       false,
       {{"abc", false}, {"def", true}}},
      {"quoted comma and space, then space and comma",
       "\"a, b\" ,x\r\n",
       false,
       {{"a, b", false}, {"x", true}}},
      {"quoted then text",
       "\"ab\"cd,e",
       false,
       {{"ab", false}, {"cd", false}, {"e", true}}},
      {"quoted then CR LF",
       "\"a\"\r\nb\r\n",
       false,
       {{"a", false}, {"b", true}}},
      {"quoted keeps line ends", "\"a\r\nb,c\"", false, {{"a\r\nb,c", true}}},
      {"quoted without closing quote", "\"abc", false, {{"abc", true}}},
      {"bare LF continues the field",
       "abc\ndef\r\n",
       false,
       {{"abcdef", true}}},
      {"LFs and one CR dropped", "ab\n\n\rcd\r\n", false, {{"abcd", true}}},
      {"a second CR after LF ends the field",
       "ab\n\r\rcd",
       false,
       {{"ab", false}, {"cd", true}}},
      {"bare CR ends the field",
       "abc\rdef\r\n",
       false,
       {{"abc", false}, {"def", true}}},
      {"CR CR", "a\r\rb", false, {{"a", false}, {"", false}, {"b", true}}},
      {"empty line", "\r\nabc\r\n", false, {{"", false}, {"abc", true}}},
      {"two commas",
       "a,,b\r\n",
       false,
       {{"a", false}, {"", false}, {"b", true}}},
      {"value over 255 bytes",
       kLong + ",x\r\n",
       false,
       {{kLong, false}, {"x", true}}},
      {"end marker next",
       "abc\r\n\x1A"
       "def\r\n",
       false,
       {{"abc", true}}},
      {"end marker inside a field",
       "ab\x1A"
       "cd,e\r\n",
       false,
       {{"ab", true}}},
      {"NUL dropped",
       "a\0b,\"c\0d\"\r\n"s,
       false,
       {{"ab", false}, {"cd", true}}},
      {"leading tab and quote",
       "\t\"ab\"cd,e\r\n",
       false,
       {{"ab", false}, {"e", true}}},
      {"leading tab and open quote", "\t\"abc\r\n", false, {{"abc", true}}},
      {"inner quotes collected",
       "ab\"c\"d,e",
       false,
       {{"ab\"c\"d", false}, {"e", true}}},
      {"end marker inside quotes",
       "\"ab\x1A"
       "cd\",e",
       false,
       {{"ab", true}}},
      {"quoted then spaces to the end", "\"ab\"   ", false, {{"ab", true}}},
      {"quoted, spaces, bare CR",
       "\"a\"  \rb",
       false,
       {{"a", false}, {"b", true}}},
      {"LF then end marker",
       "ab\n\x1A"
       "cd",
       false,
       {{"ab", true}}},
      {"trailing tab kept", " \tabc\t \r\n", false, {{"abc\t", true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + ": " + visible(c.bytes));
    dir_.write("FIELDS.TXT", c.bytes);
    openReading("fields.txt");
    EXPECT_EQ(eof(), c.eofAtStart);
    for (const Read& read : c.reads) {
      EXPECT_EQ(field(), read.value);
      // Asking between reads also shows that the look ahead consumes nothing: a byte lost here
      // would be missing from the next value.
      EXPECT_EQ(eof(), read.eofAfter) << "after " << visible(read.value);
    }
    // One read more than the row lists. For the row of spaces it is this read that uses them up,
    // so the eof() after it is true although the one at the start was false.
    EXPECT_EQ(failureOf([&] { field(); }), 62);
    EXPECT_TRUE(eof());
    // Once at the end, always at the end.
    EXPECT_EQ(failureOf([&] { field(); }), 62);
    // The rows share channel 1, so it is closed before the next row opens its own file.
    closeChannels(rt_, {1});
  }
}

// The first field holds exactly the limit and is read whole. The second is one byte longer, and
// adding that last byte raises 5.
TEST_F(ChannelsTest, FieldLengthLimit) {
  dir_.write("LIMIT.TXT", std::string(kMaxFieldLength, 'x') + "\r\n" +
                              std::string(kMaxFieldLength + 1, 'y'));
  openReading("limit.txt");
  EXPECT_EQ(field().size(), kMaxFieldLength);
  EXPECT_EQ(failureOf([&] { field(); }), 5);
}

// The first field takes 60 of the 100 bytes allowed, which leaves 40 for a field of 200, so the
// second read raises 14.
TEST_F(ChannelsTest, FieldOutOfStringSpace) {
  rt_.text.budget = 100;
  dir_.write("BUDGET.TXT", std::string(60, 'a') + "," + std::string(200, 'b'));
  openReading("budget.txt");
  std::string first;
  readField(rt_, 1, first);
  EXPECT_EQ(first.size(), 60u);
  std::string second;
  EXPECT_EQ(failureOf([&] { readField(rt_, 1, second); }), 14);
  // The failed read must leave the count as it was: the 60 bytes of the first text and nothing for
  // the second.
  EXPECT_EQ(rt_.text.used, 60u);
}

}  // namespace
