// A fast hash of a few bytes, for the fast loop's tables: the score index,
// the spilling join and the date cache.
#ifndef VELMORA_SERVICES_TEXT_BYTE_HASH_H_
#define VELMORA_SERVICES_TEXT_BYTE_HASH_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

/// The hash's last step: every bit of `h` reaches every bit of the result.
inline std::uint64_t mixBits(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

/// The hash of `bytes`, each eight bytes of it (the tail filled with zero
/// bytes) first passed through `word`: a caller hashes a transform of the
/// bytes (their upper case) without making it.
template <class Word>
inline std::uint64_t hashWords(std::string_view bytes, Word word) {
  std::uint64_t h = 0x6A09E667F3BCC908ull + bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + at, 8);
    h = std::rotl((h ^ word(w)) * 0xFF51AFD7ED558CCDull, 29);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  return mixBits(h ^ word(tail));
}

/// A 64-bit hash of `bytes`, eight at a time.
inline std::uint64_t hashBytes(std::string_view bytes) {
  return hashWords(bytes, [](std::uint64_t w) { return w; });
}

#endif  // VELMORA_SERVICES_TEXT_BYTE_HASH_H_
