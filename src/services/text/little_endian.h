// Numbers in bytes, least significant first, whatever the host: the run's
// record on disk and the join's records in memory and spill alike.
#ifndef VELMORA_SERVICES_TEXT_LITTLE_ENDIAN_H_
#define VELMORA_SERVICES_TEXT_LITTLE_ENDIAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

/// The unsigned `T` in the `sizeof(T)` bytes at `at`. A copy on a
/// little-endian host, as every host this runs on is.
template <class T>
inline T loadLittleEndian(const char* at) {
  static_assert(std::is_unsigned_v<T>);
  if constexpr (std::endian::native == std::endian::little) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
  } else {
    T value = 0;
    for (std::size_t i = sizeof(T); i > 0; --i) {
      value =
          static_cast<T>(value << 8 | static_cast<unsigned char>(at[i - 1]));
    }
    return value;
  }
}

/// Writes the unsigned `value` into the `sizeof(T)` bytes at `at`.
template <class T>
inline void putLittleEndian(char* at, T value) {
  static_assert(std::is_unsigned_v<T>);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      at[i] = static_cast<char>(value >> (8 * i));
    }
  }
}

/// The low `bytes` bytes of `value` (at most 8) at `at`.
inline void putLittleEndianBytes(char* at, std::uint64_t value,
                                 std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    at[i] = static_cast<char>(value >> (8 * i));
  }
}

/// The number in the `bytes` bytes (at most 8) at `at`.
inline std::uint64_t littleEndianBytesAt(const char* at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i > 0; --i) {
    value = value << 8 | static_cast<unsigned char>(at[i - 1]);
  }
  return value;
}

#endif  // VELMORA_SERVICES_TEXT_LITTLE_ENDIAN_H_
