// The fixture of the channel units' tests: a runtime over the real files
// of a fresh directory, with verbs for the usual opens and reads.
#ifndef VELMORA_TESTING_CHANNELS_FIXTURE_H_
#define VELMORA_TESTING_CHANNELS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/line_write.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/fake_platform.h"

/// Shows control bytes so that a failing row names its file readably.
inline std::string visible(std::string_view bytes) {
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

#endif  // VELMORA_TESTING_CHANNELS_FIXTURE_H_
