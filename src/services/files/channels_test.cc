#include "services/files/channels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/channels_fixture.h"
#include "testing/failing_file_system.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

TEST_F(ChannelsTest, AppendingPositioning) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // once "de" is appended
  };
  const std::string kTail128(127, 'b');
  const Case kCases[] = {
      {"empty file", "", "de\r\n"},
      {"content kept in front", "abc\r\n", "abc\r\nde\r\n"},
      // The marker is overwritten: the file grows by the bytes written less
      // one.
      {"end marker last", "abc\r\n\x1A", "abc\r\nde\r\n"},
      // Writing from a marker overwrites only as far as it reaches.
      {"end marker inside",
       "ab\x1A"
       "cdefgh",
       "abde\r\nfgh"},
      {"first of two markers",
       "a\x1A"
       "b\x1A"
       "c",
       "ade\r\n"},
      {"marker 128 bytes before the end", "a\x1A" + kTail128,
       "ade\r\n" + kTail128.substr(3)},
      // Beyond the window the marker is not looked for.
      {"marker 129 bytes before the end", "a\x1A" + kTail128 + "b",
       "a\x1A" + kTail128 + "bde\r\n"},
      {"marker long before the end", "a\x1A" + std::string(300, 'c'),
       "a\x1A" + std::string(300, 'c') + "de\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_.write("APPEND.TXT", c.before);
    appendLines("append.txt", {"de"});
    EXPECT_EQ(dir_.read("APPEND.TXT"), c.after);
  }
}

TEST_F(ChannelsTest, AppendingCreatesAMissingFileUpperCase) {
  openAppending("new.txt");
  closeChannels(rt_, {1});
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"NEW.TXT"});
  EXPECT_EQ(dir_.read("NEW.TXT"), "");

  appendLines("new.txt", {"a", ""});
  appendLines("New.Txt", {"b"});
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"NEW.TXT"});
  EXPECT_EQ(dir_.read("NEW.TXT"), "a\r\n\r\nb\r\n");
}

TEST_F(ChannelsTest, CloseAllWritesEveryChannel) {
  openAppending("one.txt", 1);
  openAppending("two.txt", 255);
  dir_.write("IN.TXT", "x");
  openReading("in.txt", 7);
  writeLine(rt_, 1, {"1"});
  writeLine(rt_, 255, {"2"});
  closeAll(rt_);
  EXPECT_EQ(dir_.read("ONE.TXT"), "1\r\n");
  EXPECT_EQ(dir_.read("TWO.TXT"), "2\r\n");
  EXPECT_EQ(failureOf([&] { field(7); }), 52);
  // Every number is free again.
  openReading("in.txt", 7);
  openAppending("one.txt", 1);
}

TEST_F(ChannelsTest, CloseOfNumbersNotOpenDoesNothing) {
  closeChannels(rt_, {0, 300, -1, -2, 1, 255});
  dir_.write("IN.TXT", "x");
  openReading("in.txt", 2);
  closeChannels(rt_, {300, 0, 2, 2});
  EXPECT_EQ(failureOf([&] { field(2); }), 52);
}

TEST_F(ChannelsTest, CloseOfAnEmptyListClosesAll) {
  dir_.write("IN.TXT", "x");
  openReading("in.txt", 1);
  openAppending("out.txt", 9);
  writeLine(rt_, 9, {"w"});
  closeChannels(rt_, {});
  EXPECT_EQ(failureOf([&] { field(1); }), 52);
  EXPECT_EQ(failureOf([&] { writeLine(rt_, 9, {"x"}); }), 52);
  EXPECT_EQ(dir_.read("OUT.TXT"), "w\r\n");
}

TEST_F(ChannelsTest, AlreadyOpen) {
  dir_.write("IN.TXT", "x");
  openReading("in.txt", 1);
  EXPECT_EQ(failureOf([&] { openReading("in.txt", 1); }), 55);
  EXPECT_EQ(failureOf([&] { openAppending("other.txt", 1); }), 55);
  // Reading the same file on a second channel is allowed; appending is not,
  // whatever the case of the name.
  openReading("IN.txt", 2);
  EXPECT_EQ(failureOf([&] { openAppending("In.Txt", 3); }), 55);
  openAppending("out.txt", 3);
  EXPECT_EQ(failureOf([&] { openAppending("OUT.TXT", 4); }), 55);
  // A device name is checked for an open number before it is refused.
  EXPECT_EQ(failureOf([&] { openReading("LPT1:", 1); }), 55);
}

TEST_F(ChannelsTest, WrongModeAndNotOpen) {
  dir_.write("IN.TXT", "x");
  openReading("in.txt", 1);
  openAppending("out.txt", 2);
  std::string value;
  EXPECT_EQ(failureOf([&] { readField(rt_, 2, value); }), 62);
  EXPECT_EQ(failureOf([&] { writeLine(rt_, 1, {"x"}); }), 54);
  EXPECT_EQ(failureOf([&] { eof(2); }), 54);
  for (int channel : {3, 0, 256, -1, -2}) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(failureOf([&] { readField(rt_, channel, value); }), 52);
    EXPECT_EQ(failureOf([&] { writeLine(rt_, channel, {"x"}); }), 52);
    EXPECT_EQ(failureOf([&] { eof(channel); }), 52);
  }
  // The failed calls moved nothing.
  EXPECT_EQ(field(1), "x");
  closeChannels(rt_, {2});
  EXPECT_EQ(dir_.read("OUT.TXT"), "");
}

TEST_F(ChannelsTest, ADirectoryIsNoFile) {
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  EXPECT_EQ(failureOf([&] { openReading("sub"); }), 75);
  EXPECT_EQ(failureOf([&] { openAppending("sub"); }), 75);
  EXPECT_EQ(failureOf([&] { field(); }), 52);
}

// What the open of an existing file gives for each error of the system's
// open. Injected: a lock held elsewhere cannot be made for real, and CI runs
// as root, whom no permission stops.
TEST_F(ChannelsTest, ReadingOpenFailureByError) {
  dir_.write("IN.TXT", "data\r\n");
  struct Case {
    int error;
    FailureCode code;
  };
  const Case kCases[] = {
      {EAGAIN, 70},   // a lock conflict: "Permission denied"
      {EBUSY, 70},    //
      {EACCES, 75},   // refused: "Path/File access error"
      {ENOTDIR, 76},  // "Path not found"
      {ENOENT, 53},   // gone since the directory was read: "File not found"
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::strerror(c.error));
    FailingFileSystem files(*fake_.files);
    files.failAt(1, c.error, false);
    Platform platform{files, fake_.terminal, fake_.keyboard, fake_.clock,
                      fake_.printer};
    Runtime rt(platform);
    EXPECT_EQ(
        failureOf([&] { openChannel(rt, "in.txt", 1, ChannelMode::reading); }),
        c.code);
    ASSERT_FALSE(files.log().empty());
    EXPECT_EQ(files.log().front(), "open!");
  }
}

}  // namespace
