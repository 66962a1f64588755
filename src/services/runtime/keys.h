// The key table and the keyboard buffer: what the keys typed at the console,
// and the signals that stand in for keys, ask of the run. Keys are decided on
// by the run's own thread when it takes them between statements.
#ifndef VELMORA_SERVICES_RUNTIME_KEYS_H_
#define VELMORA_SERVICES_RUNTIME_KEYS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>

#include "platform/platform.h"

enum KeyRequest : unsigned {
  kBreakRequest = 1,
  kPauseRequest = 2,
  kEchoRequest = 4,
  kRedrawRequest = 8,  ///< the terminal was taken back: raw mode, redraw
  kDrawRequest = 16,   ///< time to show what changed since the last draw
};

/// The keys of a terminal that stand in for the PC's Ctrl+Scroll Lock,
/// Ctrl+Num Lock and Ctrl+PrtSc.
constexpr unsigned char kBreakKey = 0x03;  // Ctrl+C
constexpr unsigned char kPauseKey = 0x13;  // Ctrl+S
constexpr unsigned char kEchoKey = 0x10;   // Ctrl+P

/// What the key table does with one key.
struct KeyAction {
  unsigned requests = 0;   ///< KeyRequest bits to post
  bool swallowed = false;  ///< false: the key goes on to the keyboard buffer
  bool operator==(const KeyAction&) const = default;
};

/// The key table's decision for `key`, typed while the run is `paused` or
/// not.
KeyAction handleKey(unsigned char key, bool paused);

/// The keys that went on, oldest first; when full, further keys are dropped,
/// as a PC's type-ahead buffer does.
struct KeyBuffer {
  static constexpr std::size_t kCapacity = 15;
  std::array<unsigned char, kCapacity> keys{};
  std::size_t size = 0;

  /// False when the key was dropped.
  bool push(unsigned char key) {
    if (size == kCapacity) {
      return false;
    }
    keys[size++] = key;
    return true;
  }
  void clear() { size = 0; }
};

/// The run's side of the keyboard.
struct KeyState {
  explicit KeyState(Keyboard& k) : keyboard(k), events(k.events()) {}

  Keyboard& keyboard;
  /// The keyboard's events word, tested between statements without a call.
  const std::atomic<unsigned>& events;
  unsigned requests = 0;  ///< KeyRequest bits posted and not yet taken
  KeyBuffer buffer;       ///< the program's keyboard buffer
};

/// Adds requests for the next statement check to take.
inline void postKeyRequests(KeyState& keys, unsigned requests) {
  keys.requests |= requests;
}

/// Decides on each of `typed` as typed while `paused` (as the statement
/// check last left it), puts the keys that go on into the buffer and returns
/// the requests they make.
unsigned applyKeys(KeyState& keys, std::string_view typed, bool paused);

/// Takes what waits: the posted requests, the keyboard's events and its
/// keys through the key table. Returns the KeyRequest bits.
unsigned takeKeys(KeyState& keys, bool paused);

/// True when a break waits; to learn it, takes the keyboard's keys through
/// the key table into the posted requests, which the next take returns. For
/// a long operation that must stop for a break but not for a pause.
bool breakWaiting(KeyState& keys, bool paused);

/// True when something waits for `takeKeys`.
inline bool keysWaiting(const KeyState& keys) {
  return keys.requests != 0 || keys.events.load(std::memory_order_relaxed) != 0;
}

#endif  // VELMORA_SERVICES_RUNTIME_KEYS_H_
