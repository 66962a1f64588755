// The spilling join's keys: their hash, upper-cased without a copy, the
// partition a hash falls in, and the comparisons without regard to case.
// Inline: they run for every line and every user the join takes.
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_KEY_HASH_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_KEY_HASH_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "maintenance/scores/join_codec.h"
#include "services/text/byte_hash.h"
#include "services/text/text.h"

namespace join_records {

// Each level of partitioning draws on other bits of the hash.
inline std::size_t partitionOf(std::uint64_t hash, int level,
                               std::size_t fanOut) {
  int bits = std::countr_zero(fanOut);
  return static_cast<std::size_t>(
      mixBits(hash +
              static_cast<std::uint64_t>(level) * 0x9E3779B97F4A7C15ull) >>
      (64 - bits));
}

/// Whether `text` upper-cased is `upperKey`, of the same size; eight bytes
/// at a time, as every key of the join is compared.
inline bool upperCaseIs(const char* text, std::string_view upperKey) {
  std::size_t n = upperKey.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (upperAsciiWord(load<std::uint64_t>(text + i)) !=
        load<std::uint64_t>(upperKey.data() + i)) {
      return false;
    }
  }
  for (; i < n; ++i) {
    if (upperAscii(text[i]) != upperKey[i]) {
      return false;
    }
  }
  return true;
}

/// hashBytes of `text` upper-cased, without making the upper-cased copy.
inline std::uint64_t hashOfUpperCase(std::string_view text) {
  // Upper-casing leaves the zero bytes past the tail as they are.
  return hashWords(text, [](std::uint64_t w) { return upperAsciiWord(w); });
}

/// Whether `line` begins with `upperKey` in some case, then a comma.
inline bool keyInLine(std::string_view upperKey, std::string_view line) {
  return line.size() > upperKey.size() && line[upperKey.size()] == ',' &&
         upperCaseIs(line.data(), upperKey);
}

}  // namespace join_records

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_KEY_HASH_H_
