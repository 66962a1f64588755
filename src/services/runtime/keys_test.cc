#include "services/runtime/keys.h"

#include "gtest/gtest.h"

namespace {

struct KeyCase {
  unsigned char key;
  bool paused;
  KeyAction expected;
};

TEST(HandleKeyTest, FollowsTheTableOfKeysPausedAndNot) {
  const KeyCase kCases[] = {
      // Not paused: echo goes on as well, pause and break are swallowed.
      {kEchoKey, false, {kEchoRequest, false}},
      {kPauseKey, false, {kPauseRequest, true}},
      {kBreakKey, false, {kBreakRequest, true}},
      {'a', false, {0, false}},
      {'\r', false, {0, false}},
      {0x1b, false, {0, false}},
      {0x11, false, {0, false}},  // Ctrl+Q is no key of ours
      {0xff, false, {0, false}},
      // Paused: everything is swallowed; break and any other key end the
      // pause, the pause key does nothing, echo toggles and ends it.
      {kEchoKey, true, {kEchoRequest | kPauseRequest, true}},
      {kPauseKey, true, {0, true}},
      {kBreakKey, true, {kPauseRequest, true}},
      {'a', true, {kPauseRequest, true}},
      {'\r', true, {kPauseRequest, true}},
      {0x1b, true, {kPauseRequest, true}},
      {0xff, true, {kPauseRequest, true}},
  };
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << int{c.key}
                                    << (c.paused ? " paused" : " running"));
    KeyAction action = handleKey(c.key, c.paused);
    EXPECT_EQ(action.requests, c.expected.requests);
    EXPECT_EQ(action.swallowed, c.expected.swallowed);
  }
}

class ApplyKeyTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    gKeyRequests.store(0);
    gKeysPaused.store(false);
  }
};

TEST_F(ApplyKeyTest, BreakTwiceWhilePausedEndsThePauseThenTheRun) {
  gKeysPaused.store(true);
  EXPECT_FALSE(applyKey(kBreakKey));
  EXPECT_EQ(gKeyRequests.exchange(0), unsigned{kPauseRequest});

  // The statement check took the pause request and let the run go on.
  gKeysPaused.store(false);
  EXPECT_FALSE(applyKey(kBreakKey));
  EXPECT_EQ(gKeyRequests.exchange(0), unsigned{kBreakRequest});
}

TEST_F(ApplyKeyTest, RequestsAddUpUntilTaken) {
  gKeyRequests.store(kRedrawRequest);
  EXPECT_TRUE(applyKey(kEchoKey));
  EXPECT_TRUE(applyKey('x'));
  EXPECT_EQ(gKeyRequests.load(), unsigned{kRedrawRequest | kEchoRequest});
}

TEST(KeyBufferTest, DropsKeysWhenFullAndEmptiesOnClear) {
  KeyBuffer buffer;
  for (std::size_t i = 0; i < KeyBuffer::kCapacity; ++i) {
    EXPECT_TRUE(buffer.push(static_cast<unsigned char>('a' + i)));
  }
  EXPECT_FALSE(buffer.push('z'));
  EXPECT_EQ(buffer.size, KeyBuffer::kCapacity);
  EXPECT_EQ(buffer.keys[KeyBuffer::kCapacity - 1], 'a' + 14);
  buffer.clear();
  EXPECT_EQ(buffer.size, 0u);
  EXPECT_TRUE(buffer.push('z'));
}

}  // namespace
