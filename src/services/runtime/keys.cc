/*
 * Turns key bytes and the keyboard's event bits into KeyRequest bits. takeKeys empties the posted
 * requests, then the keyboard, and applyKeys passes each byte through handleKey and buffers those
 * not swallowed. breakWaiting takes in the same way but posts the result back for the next take.
 */
#include "services/runtime/keys.h"

KeyAction handleKey(unsigned char key, bool paused) {
  if (!paused) {
    switch (key) {
      case kEchoKey:
        return {kEchoRequest, false};
      case kPauseKey:
        return {kPauseRequest, true};
      case kBreakKey:
        return {kBreakRequest, true};
      default:
        return {0, false};
    }
  }
  switch (key) {
    case kEchoKey:
      // Unlike while running, the echo key is swallowed here, and it ends the pause too.
      return {kEchoRequest | kPauseRequest, true};
    case kPauseKey:
      return {0, true};
    default:
      // The break key, like any other, only ends the pause; a second one is
      // needed to end the run.
      return {kPauseRequest, true};
  }
}

unsigned applyKeys(KeyState& keys, std::string_view typed, bool paused) {
  unsigned requests = 0;
  for (char c : typed) {
    auto key = static_cast<unsigned char>(c);
    KeyAction action = handleKey(key, paused);
    requests |= action.requests;
    if (!action.swallowed) {
      // A key dropped by a full buffer has still made its request.
      keys.buffer.push(key);
    }
  }
  return requests;
}

unsigned takeKeys(KeyState& keys, bool paused) {
  unsigned requests = keys.requests;
  keys.requests = 0;
  if (keys.events.load(std::memory_order_relaxed) == 0) {
    return requests;
  }
  KeyboardInput input = keys.keyboard.take();
  if (input.events & kBreakSignal) {
    requests |= kBreakRequest;
  }
  if (input.events & kContinueSignal) {
    requests |= kRedrawRequest;
  }
  if (input.events & kDrawTickEvent) {
    requests |= kDrawRequest;
  }
  return requests | applyKeys(keys, input.keys, paused);
}

bool breakWaiting(KeyState& keys, bool paused) {
  if (!keysWaiting(keys)) {
    return false;
  }
  // The right side is evaluated first, so the posted bits that takeKeys clears come back in its
  // result.
  keys.requests |= takeKeys(keys, paused);
  return (keys.requests & kBreakRequest) != 0;
}
