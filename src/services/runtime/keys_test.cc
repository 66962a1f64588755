/*
 * Checks the key table, the way from the keyboard to the requests, and the buffer's limit. The
 * HandleKeyTest cases call handleKey directly and between them try every byte value, running and
 * paused. The TakeKeysTest cases share a KeyState over a fake keyboard, and either hand bytes to
 * applyKeys or type them for takeKeys and breakWaiting to fetch.
 */
#include "services/runtime/keys.h"

#include "gtest/gtest.h"
#include "testing/fake_platform.h"

namespace {

bool isOurKey(unsigned char key) {
  return key == kBreakKey || key == kPauseKey || key == kEchoKey;
}

TEST(HandleKeyTest, RunningOurThreeKeysMakeTheirRequests) {
  struct Case {
    unsigned char key;
    KeyAction expected;
  };
  // Echo goes on to the buffer as well; pause and break are swallowed.
  const Case kCases[] = {
      {kEchoKey, {kEchoRequest, false}},
      {kPauseKey, {kPauseRequest, true}},
      {kBreakKey, {kBreakRequest, true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << int{c.key});
    EXPECT_EQ(handleKey(c.key, false), c.expected);
  }
}

TEST(HandleKeyTest, RunningEveryOtherByteGoesOnUntouched) {
  // The counter is an int because an unsigned char would wrap to 0 after 255 and the loop would
  // not end.
  for (int code = 0; code < 256; ++code) {
    auto key = static_cast<unsigned char>(code);
    if (isOurKey(key)) {
      continue;
    }
    SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << code);
    EXPECT_EQ(handleKey(key, false), (KeyAction{0, false}));
  }
}

TEST(HandleKeyTest, PausedEveryKeyIsSwallowedAndAllButPauseEndIt) {
  for (int code = 0; code < 256; ++code) {
    auto key = static_cast<unsigned char>(code);
    SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << code);
    KeyAction action = handleKey(key, true);
    EXPECT_TRUE(action.swallowed);
    // The break key too only ends the pause; a second one ends the run.
    EXPECT_EQ(action.requests & ~unsigned{kPauseRequest | kEchoRequest}, 0u);
    // While paused, kPauseRequest stands for ending the pause, so the pause key, the one key
    // without it, leaves the run paused.
    EXPECT_EQ((action.requests & kPauseRequest) != 0, key != kPauseKey);
    EXPECT_EQ((action.requests & kEchoRequest) != 0, key == kEchoKey);
  }
}

// The run's side of the keyboard over a keyboard the test types on.
class TakeKeysTest : public testing::Test {
 protected:
  FakeKeyboard keyboard;
  // Declared after the keyboard, since its constructor already asks the keyboard for the events
  // word.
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
  // The escape ends before x, which is no hex digit, so two keys are typed.
  keyboard.type("\x10x");
  EXPECT_TRUE(keysWaiting(keys));
  // The posted 8 and the echo key's 4 come back together as 12.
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

TEST_F(TakeKeysTest, BreakWaitingLooksAheadWithoutLosingARequest) {
  EXPECT_FALSE(breakWaiting(keys, false));
  // Split in two because a is a hex digit and would be read as part of the escape.
  keyboard.type(
      "\x13"
      "a");  // a pause and a letter: no break
  // This look already moves the pause into the posted requests and the letter into the buffer; the
  // next one adds the break, 2 | 1 = 3.
  EXPECT_FALSE(breakWaiting(keys, false));
  keyboard.type("\x03");
  EXPECT_TRUE(breakWaiting(keys, false));
  EXPECT_EQ(takeKeys(keys, false), unsigned{kPauseRequest | kBreakRequest})
      << "what was looked at is still there to take";
  EXPECT_EQ(keys.buffer.size, 1u) << "the letter went on";
}

TEST_F(TakeKeysTest, BreakKeyWhilePausedIsNoBreak) {
  keyboard.type("\x03");
  EXPECT_FALSE(breakWaiting(keys, true)) << "it only ends the pause";
  EXPECT_EQ(takeKeys(keys, true), unsigned{kPauseRequest});
}

TEST(KeyBufferTest, DropsKeysWhenFullAndEmptiesOnClear) {
  KeyBuffer buffer;
  for (std::size_t i = 0; i < KeyBuffer::kCapacity; ++i) {
    EXPECT_TRUE(buffer.push(static_cast<unsigned char>('a' + i)));
  }
  EXPECT_FALSE(buffer.push('z'));
  EXPECT_EQ(buffer.size, KeyBuffer::kCapacity);
  // The last slot still holds the fifteenth key, o, so the refused z replaced nothing.
  EXPECT_EQ(buffer.keys[KeyBuffer::kCapacity - 1], 'a' + 14);
  buffer.clear();
  EXPECT_EQ(buffer.size, 0u);
  EXPECT_TRUE(buffer.push('z'));
}

}  // namespace
