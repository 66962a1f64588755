// The live user file in memory for the fast loop, read through its channel
// in windows that always hold whole records, and the end marker's cut.
#ifndef VELMORA_MAINTENANCE_USERS_USER_WINDOW_H_
#define VELMORA_MAINTENANCE_USERS_USER_WINDOW_H_

#include <cstdint>
#include <cstring>
#include <string_view>

#include "maintenance/common/fast_loop_tuning.h"
#include "platform/large_memory.h"
#include "services/files/channels.h"

struct Runtime;

// Cuts the data at the end marker; true when one was found.
template <class Bytes>
bool cutAtMarker(Bytes& data, std::size_t from) {
  if (data.size() <= from) {
    return false;
  }
  const void* marker =
      std::memchr(data.data() + from, kEndMarker, data.size() - from);
  if (marker == nullptr) {
    return false;
  }
  data.resize(
      static_cast<std::size_t>(static_cast<const char*>(marker) - data.data()));
  return true;
}

// The live user file, read in windows that always hold whole records.
class UserWindow {
 public:
  explicit UserWindow(Runtime& rt) : rt_(rt) {}

  std::string_view view() const { return data_; }
  /// True once the data in view is all the file will give.
  bool complete() const { return complete_; }
  /// Where in the file the data in view begins.
  std::uint64_t base() const { return base_; }
  /// The window has grown to its limit: a record this long (bytes the
  /// field read drops, most likely) is left to the field read.
  bool full() const { return 2 * data_.size() > kLongestWindow; }

  /// Drops the bytes before `*at` and reads more; false when the file has
  /// nothing more to give. A read that fails raises once the bytes before
  /// it are used up, where the field read meets it.
  bool more(std::size_t* at);

  /// Empties the window, which reads on from `offset` of the file, where
  /// the channel now stands.
  void restartAt(std::uint64_t offset) {
    data_.resize(0);
    base_ = offset;
    complete_ = false;
    failedAhead_ = false;
  }

 private:
  Runtime& rt_;
  LargeBuffer data_;
  std::uint64_t base_ = 0;
  bool complete_ = false;
  /// A read failed after the bytes in view; the channel keeps the failure.
  bool failedAhead_ = false;
};

#endif  // VELMORA_MAINTENANCE_USERS_USER_WINDOW_H_
