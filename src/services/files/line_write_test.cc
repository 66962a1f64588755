#include "services/files/line_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/channels_fixture.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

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

}  // namespace
