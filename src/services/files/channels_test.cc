#include "services/files/channels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/failing_file_system.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

using namespace std::string_literals;

// Shows control bytes so that a failing row names its file readably.
std::string visible(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out.size() > 80 ? out.substr(0, 80) + "..." : out;
}

// A runtime over the real files of a fresh directory.
class ChannelsTest : public ::testing::Test {
 protected:
  ~ChannelsTest() override {
    try {
      closeAll(rt_);
    } catch (const Failure&) {
    }
  }

  void openReading(const std::string& name, int channel = 1) {
    openChannel(rt_, name, channel, ChannelMode::reading);
  }
  void openAppending(const std::string& name, int channel = 1) {
    openChannel(rt_, name, channel, ChannelMode::appending);
  }
  std::string field(int channel = 1) {
    std::string value;
    readField(rt_, channel, value);
    return value;
  }
  bool eof(int channel = 1) { return atEndOfFile(rt_, channel); }

  // Appends each line on a fresh channel and closes it.
  void appendLines(const std::string& name,
                   const std::vector<std::string>& lines) {
    openAppending(name);
    for (const std::string& line : lines) {
      writeLine(rt_, 1, {line});
    }
    closeChannels(rt_, {1});
  }

  ScopedTempDir dir_;
  FakePlatform fake_;
  Runtime rt_{fake_.platform};
};

struct Read {
  std::string value;
  bool eofAfter;
};

struct FieldCase {
  const char* name;
  std::string bytes;
  bool eofAtStart;
  std::vector<Read> reads;
};

TEST_F(ChannelsTest, FieldReadAndEndOfFile) {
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
      EXPECT_EQ(eof(), read.eofAfter) << "after " << visible(read.value);
    }
    EXPECT_EQ(failureOf([&] { field(); }), 62);
    EXPECT_TRUE(eof());
    // Once at the end, always at the end.
    EXPECT_EQ(failureOf([&] { field(); }), 62);
    closeChannels(rt_, {1});
  }
}

TEST_F(ChannelsTest, FieldLengthLimit) {
  dir_.write("LIMIT.TXT", std::string(kMaxFieldLength, 'x') + "\r\n" +
                              std::string(kMaxFieldLength + 1, 'y'));
  openReading("limit.txt");
  EXPECT_EQ(field().size(), kMaxFieldLength);
  EXPECT_EQ(failureOf([&] { field(); }), 5);
}

TEST_F(ChannelsTest, FieldOutOfStringSpace) {
  rt_.text.budget = 100;
  dir_.write("BUDGET.TXT", std::string(60, 'a') + "," + std::string(200, 'b'));
  openReading("budget.txt");
  std::string first;
  readField(rt_, 1, first);
  EXPECT_EQ(first.size(), 60u);
  std::string second;
  EXPECT_EQ(failureOf([&] { readField(rt_, 1, second); }), 14);
  EXPECT_EQ(rt_.text.used, 60u);
}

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

TEST_F(ChannelsTest, LineWriteBuffersUntilFullOrClosed) {
  openAppending("out.txt");
  writeLine(rt_, 1, {"a", "", "b"});
  // Values go out unchanged, whatever reading them back would make of them.
  writeLine(rt_, 1, {"a,b", " c ", "\"d"});
  writeLine(rt_, 1, {std::string(496, 'x')});
  EXPECT_EQ(dir_.read("OUT.TXT"), "") << "512 bytes wait in the buffer";
  // The first byte beyond a full buffer sends the 512 waiting ones.
  writeLine(rt_, 1, {""});
  EXPECT_EQ(dir_.read("OUT.TXT").size(), 512u);
  closeChannels(rt_, {1});
  EXPECT_EQ(dir_.read("OUT.TXT"),
            "ab\r\na,b c \"d\r\n" + std::string(496, 'x') + "\r\n\r\n");
}

TEST_F(ChannelsTest, LineLongerThanTheBuffer) {
  const std::string kLine(600, 'z');
  openAppending("out.txt");
  writeLine(rt_, 1, {kLine});
  EXPECT_EQ(dir_.read("OUT.TXT"), kLine.substr(0, 512));
  closeChannels(rt_, {1});
  EXPECT_EQ(dir_.read("OUT.TXT"), kLine + "\r\n");

  openReading("out.txt");
  EXPECT_EQ(field(), kLine);
  EXPECT_TRUE(eof());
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

TEST_F(ChannelsTest, NameAndNumberChecks) {
  struct Case {
    std::string name;
    int channel;
    FailureCode code;
  };
  const Case kCases[] = {
      {"", 1, 52},
      {"a+b", 1, 64},
      {"a,b", 1, 64},
      {"a:b", 1, 64},
      {"a;b", 1, 64},
      {"a<b", 1, 64},
      {"a=b", 1, 64},
      {"a>b", 1, 64},
      {"a[b", 1, 64},
      {"a]b", 1, 64},
      {"a|b", 1, 64},
      {"a\"b", 1, 64},
      {"a\x1f"
       "b",
       1, 64},
      {"a\tb", 1, 64},
      {"*.txt", 1, 64},
      {"a?.txt", 1, 64},
      {std::string(130, 'n'), 1, 64},
      // 129 characters is a good name; this file just does not exist.
      {std::string(129, 'n'), 1, 53},
      {"missing.txt", 1, 53},
      {"LPT1:", 1, 68},
      {"lpt1:", 1, 68},
      {"kybd:x", 1, 68},
      {"PIPE:", 1, 68},
      {"LPT1", 1, 53},
      {"LPT1:", 0, 52},
      {"in.txt", 0, 52},
      {"in.txt", 256, 52},
      {"in.txt", -2, 52},
      {"in.txt", 1000, 52},
  };
  dir_.write("IN.TXT", "x");
  for (const auto& c : kCases) {
    SCOPED_TRACE(visible(c.name) + " on " + std::to_string(c.channel));
    EXPECT_EQ(failureOf([&] { openReading(c.name, c.channel); }), c.code);
    if (c.code != 53) {
      EXPECT_EQ(failureOf([&] { openAppending(c.name, c.channel); }), c.code);
    }
  }
  // No failed open left a channel or a file behind.
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"IN.TXT"});
  openReading("in.txt", 1);
  openReading("in.txt", 255);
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

TEST_F(ChannelsTest, RenameGivesTheUpperCaseName) {
  dir_.write("old.txt", "data");
  renameFile(rt_, "Old.txt", "new.txt");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"NEW.TXT"});
  EXPECT_EQ(dir_.read("NEW.TXT"), "data");
}

TEST_F(ChannelsTest, RenameNeverReplaces) {
  const std::vector<std::string> kTargets = {"b.txt", "B.TXT", "b.TXT"};
  for (const std::string& stored : kTargets) {
    SCOPED_TRACE(stored);
    dir_.write("A.TXT", "a");
    dir_.write(stored, "b");
    EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "B.txt"); }), 58);
    EXPECT_EQ((std::vector<std::string>{"A.TXT", stored}), dir_.names());
    EXPECT_EQ(dir_.read("A.TXT"), "a");
    EXPECT_EQ(dir_.read(stored), "b");
    std::remove(stored.c_str());
  }
}

TEST_F(ChannelsTest, RenameOfAMissingFile) {
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "b.txt"); }), 53);
  // Missing source wins over an existing target.
  dir_.write("B.TXT", "b");
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "b.txt"); }), 53);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"B.TXT"});
}

TEST_F(ChannelsTest, RenameChecks) {
  dir_.write("A.TXT", "a");
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "*.txt"); }), 64);
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "?.txt", "b.txt"); }), 64);
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "b|c"); }), 64);
  openReading("A.txt");
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "b.txt"); }), 55);
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "c.txt", "a.txt"); }), 55);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"A.TXT"});
}

TEST_F(ChannelsTest, CaseBlindLookup) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;  // each holds its own name as data
    std::string found;
  };
  const Case kCases[] = {
      {"lower-case file", {"user.suc"}, "user.suc"},
      {"upper-case one wins", {"User.suc", "USER.SUC", "user.suc"}, "USER.SUC"},
      {"else the first in byte order", {"user.suc", "uSer.suc"}, "uSer.suc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    FakePlatform fake;
    Runtime rt(fake.platform);
    for (const std::string& name : c.stored) {
      dir.write(name, name);
    }
    openChannel(rt, "User.suc", 1, ChannelMode::reading);
    std::string value;
    readField(rt, 1, value);
    EXPECT_EQ(value, c.found);
    closeAll(rt);

    // Appending reaches the same file and creates none.
    openChannel(rt, "User.suc", 1, ChannelMode::appending);
    writeLine(rt, 1, {"more"});
    closeAll(rt);
    EXPECT_EQ(dir.read(c.found), c.found + "more\r\n");
    EXPECT_EQ(dir.names().size(), c.stored.size());
  }
}

}  // namespace
