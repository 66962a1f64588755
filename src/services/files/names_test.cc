/*
 * Tries the opening of channels by name and number, with ChannelsTest giving a directory and the
 * open calls. The first test walks a table of names and channel numbers and compares the failure
 * code of each open. The second stores files that differ only in letter case and reads one back,
 * each file's content telling which was reached.
 */
#include "services/files/names.h"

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

TEST_F(ChannelsTest, NameAndNumberChecks) {
  struct Case {
    std::string name;
    int channel;
    FailureCode code;
  };
  // The channel number is judged before the name: "LPT1:" on channel 1 gives 68, but on channel 0
  // it gives 52.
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
    // Appending is tried only where the name or number itself is refused, so IN.TXT must still be
    // alone in the directory afterwards.
    if (c.code != 53) {
      EXPECT_EQ(failureOf([&] { openAppending(c.name, c.channel); }), c.code);
    }
  }
  // No failed open left a channel or a file behind.
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"IN.TXT"});
  // 1 and 255 are the ends of the accepted range, next to the refused 0 and 256.
  openReading("in.txt", 1);
  openReading("in.txt", 255);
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
    // Written in the listed order, which must not matter: "uSer.suc" is written second but wins,
    // as 'S' sorts before 's'.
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
