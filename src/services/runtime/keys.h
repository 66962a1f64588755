// Key requests: set asynchronously by the keyboard handler and by signals,
// taken by the statement check between statements.
#ifndef VELMORA_SERVICES_RUNTIME_KEYS_H_
#define VELMORA_SERVICES_RUNTIME_KEYS_H_

#include <array>
#include <atomic>
#include <cstddef>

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

/// The requests waiting; zero when nothing is pending. Lock-free, so signal
/// handlers may set it.
extern std::atomic<unsigned> gKeyRequests;

/// Whether the run is held by a pause, as the statement check last left it;
/// the keyboard handler reads it to choose its column of behaviour.
extern std::atomic<bool> gKeysPaused;

/// Adds requests; safe inside a signal handler.
inline void postKeyRequests(unsigned requests) noexcept {
  gKeyRequests.fetch_or(requests, std::memory_order_relaxed);
}

/// What the keyboard handler does with one key.
struct KeyAction {
  unsigned requests = 0;   ///< KeyRequest bits to post
  bool swallowed = false;  ///< false: the key goes on to the keyboard buffer
  bool operator==(const KeyAction&) const = default;
};

/// The keyboard handler's decision for `key`, typed while the run is
/// `paused` or not. Pure: the caller posts the requests.
KeyAction handleKey(unsigned char key, bool paused);

/// Decides on `key` with the current pause state and posts its requests;
/// true when the key goes on to the keyboard buffer.
bool applyKey(unsigned char key);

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

#endif  // VELMORA_SERVICES_RUNTIME_KEYS_H_
