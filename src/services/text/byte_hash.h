// A fast hash of a few bytes, for the fast loop's tables: the score index
// and the date cache.
#ifndef VELMORA_SERVICES_TEXT_BYTE_HASH_H_
#define VELMORA_SERVICES_TEXT_BYTE_HASH_H_

#include <cstdint>
#include <cstring>
#include <string_view>

/// A 64-bit hash of `bytes`, eight at a time.
inline std::uint64_t hashBytes(std::string_view bytes) {
  std::uint64_t h = 0x243F6A8885A308D3ull ^ bytes.size();
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

#endif  // VELMORA_SERVICES_TEXT_BYTE_HASH_H_
