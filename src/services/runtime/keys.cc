#include "services/runtime/keys.h"

std::atomic<unsigned> gKeyRequests{0};
std::atomic<bool> gKeysPaused{false};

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
      return {kEchoRequest | kPauseRequest, true};
    case kPauseKey:
      return {0, true};
    default:
      // The break key, like any other, only ends the pause; a second one is
      // needed to end the run.
      return {kPauseRequest, true};
  }
}

bool applyKey(unsigned char key) {
  KeyAction action =
      handleKey(key, gKeysPaused.load(std::memory_order_relaxed));
  if (action.requests != 0) {
    postKeyRequests(action.requests);
  }
  return !action.swallowed;
}
