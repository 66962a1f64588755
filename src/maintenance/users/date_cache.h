// The fast loop's cache of the age test's decisions by record date, and
// the moment it must be cleared: the local date's next change.
#ifndef VELMORA_MAINTENANCE_USERS_DATE_CACHE_H_
#define VELMORA_MAINTENANCE_USERS_DATE_CACHE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "services/text/byte_hash.h"

// Decisions of the age test by record date: the test depends on nothing
// else on one day, and most users share a few hundred dates.
class DateCache {
 public:
  static constexpr std::size_t kLongest = 15;

  /// Null when not known yet.
  const bool* find(std::string_view date) const {
    if (date.size() > kLongest) {
      return nullptr;
    }
    for (std::size_t at = slotOf(date);; at = (at + 1) % kSlots) {
      const Entry& e = entries_[at];
      if (e.length == kEmpty) {
        return nullptr;
      }
      if (e.length == date.size() &&
          (date.empty() ||
           std::memcmp(e.bytes, date.data(), date.size()) == 0)) {
        return &e.drops;
      }
    }
  }

  void add(std::string_view date, bool drops) {
    if (date.size() > kLongest || used_ * 2 >= kSlots) {
      return;
    }
    std::size_t at = slotOf(date);
    while (entries_[at].length != kEmpty) {
      at = (at + 1) % kSlots;
    }
    Entry& e = entries_[at];
    e.length = static_cast<std::uint8_t>(date.size());
    if (!date.empty()) {
      std::memcpy(e.bytes, date.data(), date.size());
    }
    e.drops = drops;
    ++used_;
  }

  void clear() {
    for (Entry& e : entries_) {
      e.length = kEmpty;
    }
    used_ = 0;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::uint8_t kEmpty = 0xFF;
  struct Entry {
    std::uint8_t length = kEmpty;
    bool drops = false;
    char bytes[kLongest] = {};
  };
  static std::size_t slotOf(std::string_view date) {
    return static_cast<std::size_t>(hashBytes(date) >> 52) % kSlots;
  }
  std::array<Entry, kSlots> entries_;
  std::size_t used_ = 0;
};

// Milliseconds of the monotonic clock at which the local date next changes.
std::int64_t nextMidnight(Clock& clock);

#endif  // VELMORA_MAINTENANCE_USERS_DATE_CACHE_H_
