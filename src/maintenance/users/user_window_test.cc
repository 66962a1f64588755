#include "maintenance/users/user_window.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "maintenance/common/fast_loop_tuning.h"
#include "platform/file_system_wrapper.h"
#include "services/files/channels.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/refusing_files.h"
#include "testing/temp_directory.h"

namespace {

class UserWindowTest : public RefusingFilesTest {
 protected:
  // Reads the whole file window by window, keeping `keep` bytes of each
  // window for the next; returns what the windows showed, in order.
  std::string readAll(UserWindow& window, std::size_t keep, int* windows) {
    std::string seen;
    std::size_t at = 0;
    *windows = 0;
    while (window.more(&at)) {
      ++*windows;
      std::string_view view = window.view();
      EXPECT_EQ(seen.size() - (at == 0 ? 0 : 0), window.base() + at);
      std::size_t used = view.size() > keep ? view.size() - keep : 0;
      seen.append(view.substr(at, used - std::min(used, at)));
      at = std::max(at, used);
    }
    seen.append(window.view().substr(at));
    return seen;
  }
};

// The windows, with what each keeps of the one before, give the file's
// bytes up to its end marker, whatever its size against the window's.
TEST_F(UserWindowTest, WindowsGiveTheBytesUpToTheMarker) {
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t markerAt;  // npos: none
  };
  constexpr std::size_t kNone = std::string::npos;
  const Case kCases[] = {
      {"empty", 0, kNone},
      {"small", 1000, kNone},
      {"two windows and some", 2 * kUserWindow + 77, kNone},
      {"a marker in the second window", 2 * kUserWindow, kUserWindow + 5},
      {"a marker first", 100, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string bytes(c.size, 'u');
    for (std::size_t i = 0; i < bytes.size(); i += 31) {
      bytes[i] = static_cast<char>('a' + i % 26);
    }
    if (c.markerAt != kNone) {
      bytes[c.markerAt] = kEndMarker;
    }
    dir_.write("USER.SUC", bytes);
    openChannel(rt_, "user.suc", 1, ChannelMode::reading);
    UserWindow window(rt_);
    int windows = 0;
    std::string seen = readAll(window, 4096, &windows);
    EXPECT_TRUE(window.complete());
    EXPECT_EQ(seen, bytes.substr(0, c.markerAt)) << "the bytes differ";
    EXPECT_FALSE(window.full());
    closeChannels(rt_, {1});
  }
}

// A read that fails after some bytes came in lets the run use those first,
// and raises at the next reading, as the field read would meet it there.
TEST_F(UserWindowTest, AReadThatFailsStrikesOnceTheBytesBeforeItAreUsed) {
  dir_.write("USER.SUC", std::string(3 * kUserWindow, 'x'));
  openChannel(rt_, "user.suc", 1, ChannelMode::reading);
  files_.readError = EIO;
  files_.readsLeft = 1;
  UserWindow window(rt_);
  std::size_t at = 0;
  ASSERT_TRUE(window.more(&at));
  EXPECT_GT(window.view().size(), 0u);
  EXPECT_FALSE(window.complete());
  at = window.view().size();
  EXPECT_NE(failureOf([&] { window.more(&at); }), 0);
  files_.readError = 0;
}

TEST(CutAtMarkerTest, CutsAtTheFirstMarkerFromWhereItLooks) {
  struct Case {
    std::string data;
    std::size_t from;
    bool cut;
    std::string left;
  };
  const Case kCases[] = {
      {"abc", 0, false, "abc"},
      {"ab\x1a"
       "c",
       0, true, "ab"},
      {"a\x1a"
       "b\x1a",
       2, true,
       "a\x1a"
       "b"},  // the first from `from` on
      {"ab\x1a", 3, false, "ab\x1a"},
      {"", 0, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data);
    std::string data = c.data;
    EXPECT_EQ(cutAtMarker(data, c.from), c.cut);
    EXPECT_EQ(data, c.left);
  }
}

}  // namespace
