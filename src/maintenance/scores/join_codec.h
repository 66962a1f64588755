// The spilling join's numbers in its records: integers in and out of
// bytes, least significant first, and the lengths as spilled, 7 bits a byte.
// Inline: they run for every line the join reads or spills.
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_CODEC_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "services/text/little_endian.h"

namespace join_records {

template <class T>
inline T load(const char* at) {
  return loadLittleEndian<T>(at);
}

template <class T>
inline void put(char* at, T value) {
  putLittleEndian(at, value);
}

/// The most bytes of a line's lengths as spilled.
constexpr std::size_t kMostSpilledLengths = 3 + 5;

// A number in 7 bits a byte, lowest first, the top bit set on all but the
// last byte; returns the bytes written.
inline std::size_t putShortNumber(char* at, std::uint32_t value) {
  std::size_t n = 0;
  while (value >= 0x80) {
    at[n++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  at[n++] = static_cast<char>(value);
  return n;
}

/// The number putShortNumber wrote, from `nextByte()` a byte at a time.
template <class NextByte>
inline std::uint32_t takeShortNumber(NextByte nextByte) {
  std::uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<std::uint8_t>(nextByte());
    value |= std::uint32_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) {
      return value;
    }
  }
}

/// A line's header past its hash (key length, line length), as spilled;
/// returns the bytes written, at most kMostSpilledLengths.
inline std::size_t putSpilledLengths(char* at, const char* header) {
  std::size_t n = putShortNumber(at, load<std::uint16_t>(header));
  return n + putShortNumber(at + n, load<std::uint32_t>(header + 2));
}

/// The header past its hash from the lengths as spilled, from `nextByte()`.
template <class NextByte>
inline void takeSpilledLengths(char* header, NextByte nextByte) {
  put(header, static_cast<std::uint16_t>(takeShortNumber(nextByte)));
  put(header + 2, takeShortNumber(nextByte));
}

}  // namespace join_records

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_CODEC_H_
