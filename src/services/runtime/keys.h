// Key requests: set asynchronously by the keyboard handler and by signals,
// taken by the statement check between statements.
#ifndef VELMORA_SERVICES_RUNTIME_KEYS_H_
#define VELMORA_SERVICES_RUNTIME_KEYS_H_

#include <atomic>

enum KeyRequest : unsigned {
  kBreakRequest = 1,
  kPauseRequest = 2,
  kEchoRequest = 4,
  kRedrawRequest = 8,  ///< the terminal was taken back: raw mode, redraw
};

/// The requests waiting; zero when nothing is pending. Lock-free, so signal
/// handlers may set it.
extern std::atomic<unsigned> gKeyRequests;

/// Adds requests; safe inside a signal handler.
inline void postKeyRequests(unsigned requests) noexcept {
  gKeyRequests.fetch_or(requests, std::memory_order_relaxed);
}

#endif  // VELMORA_SERVICES_RUNTIME_KEYS_H_
