#include "services/runtime/keys.h"

#include "gtest/gtest.h"
#include "testing/fake_platform.h"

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

// The run's side of the keyboard over a keyboard the test types on.
class TakeKeysTest : public testing::Test {
 protected:
  FakeKeyboard keyboard;
  KeyState keys{keyboard};
};

TEST_F(TakeKeysTest, BreakTwiceWhilePausedEndsThePauseThenTheRun) {
  EXPECT_EQ(applyKeys(keys, "\x03", true), unsigned{kPauseRequest});

  // The statement check took the pause request and let the run go on.
  EXPECT_EQ(applyKeys(keys, "\x03", false), unsigned{kBreakRequest});
  EXPECT_EQ(keys.buffer.size, 0u) << "both breaks were swallowed";
}

TEST_F(TakeKeysTest, RequestsAddUpUntilTaken) {
  postKeyRequests(keys, kRedrawRequest);
  keyboard.type("\x10x");
  EXPECT_TRUE(keysWaiting(keys));
  EXPECT_EQ(takeKeys(keys, false), unsigned{kRedrawRequest | kEchoRequest});
  EXPECT_EQ(keys.buffer.size, 2u) << "echo and x go on to the buffer";
  EXPECT_FALSE(keysWaiting(keys));
  EXPECT_EQ(takeKeys(keys, false), 0u);
}

TEST_F(TakeKeysTest, SignalsAndTheTickStandForTheirRequests) {
  keyboard.signal(kBreakSignal | kContinueSignal | kDrawTickEvent);
  EXPECT_EQ(takeKeys(keys, false),
            unsigned{kBreakRequest | kRedrawRequest | kDrawRequest});
  EXPECT_EQ(keys.buffer.size, 0u);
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
