// The records of the spilling score join: the layout shared by memory and
// spill streams, and the reading of a record's parts. Inline: they run for
// every record the join moves.
#ifndef VELMORA_MAINTENANCE_SCORES_JOIN_RECORDS_H_
#define VELMORA_MAINTENANCE_SCORES_JOIN_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "maintenance/scores/join_codec.h"
#include "maintenance/scores/join_key_hash.h"
#include "services/text/text.h"

namespace join_records {

// Records, in memory and in spill streams alike, are a header of native
// integers and then bytes:
//   a line:   hash of the upper-cased key (8), key length (2, its top bit
//             set where the key is not kept: the line begins with it, in
//             some case, and a comma), line length (4), the upper-cased key
//             unless not kept, the line as written; spilled without its
//             hash, which is worked out again from the key when read, and
//             with the two lengths in as few bytes as they need (most
//             lines are shorter than their header was: the spill's bytes
//             are what the disk is kept waiting for);
//   a user:   hash (8), the user's number (8), key length (4), the key;
//   a joined line: the user's number (8), line length (4), the line.
constexpr std::size_t kLineHash = 8;
constexpr std::size_t kSpilledLineHeader = 6;
constexpr std::size_t kLineHeader = kLineHash + kSpilledLineHeader;
/// In a line's key length: the key is the line's first bytes.
constexpr std::uint16_t kKeyInLine = 0x8000;
constexpr std::size_t kUserHeader = 20;
constexpr std::size_t kJoinedHeader = 12;

/// Fills the header of a line record; returns how many bytes of the key
/// follow it (none where the line begins with it). REQUIRES: a key shorter
/// than 32 KiB, as every field is.
inline std::size_t putLineHeader(char* header, std::uint64_t hash,
                                 std::string_view upperKey,
                                 std::string_view line) {
  bool inLine = keyInLine(upperKey, line);
  put(header, hash);
  put(header + 8,
      static_cast<std::uint16_t>(upperKey.size() | (inLine ? kKeyInLine : 0)));
  put(header + 10, static_cast<std::uint32_t>(line.size()));
  return inLine ? 0 : upperKey.size();
}

// Of a line record past its hash (in memory, or as read back from the
// spill).
inline std::size_t spilledKeptKeyLength(const char* spilled) {
  auto length = load<std::uint16_t>(spilled);
  return (length & kKeyInLine) != 0 ? 0 : length;
}

inline std::size_t spilledLineSize(const char* spilled) {
  return kSpilledLineHeader + spilledKeptKeyLength(spilled) +
         load<std::uint32_t>(spilled + 2);
}

/// The upper-cased key of a line record past its hash: kept, or made in
/// `scratch`.
inline std::string_view spilledLineKey(const char* spilled,
                                       std::string& scratch) {
  auto length = load<std::uint16_t>(spilled);
  std::size_t size = length & ~kKeyInLine;
  if ((length & kKeyInLine) == 0) {
    return {spilled + kSpilledLineHeader, size};
  }
  upperCaseInto(scratch, {spilled + kSpilledLineHeader, size});
  return scratch;
}

/// The hash of a line record's key, from the record past its hash: the key
/// kept is upper-cased already, the line's first bytes are not.
inline std::uint64_t spilledLineHash(const char* spilled) {
  auto length = load<std::uint16_t>(spilled);
  std::string_view key(spilled + kSpilledLineHeader, length & ~kKeyInLine);
  return (length & kKeyInLine) == 0 ? hashBytes(key) : hashOfUpperCase(key);
}

inline std::size_t keptKeyLength(const char* record) {
  return spilledKeptKeyLength(record + kLineHash);
}

inline std::size_t lineRecordSize(const char* record) {
  return kLineHash + spilledLineSize(record + kLineHash);
}

inline std::string_view lineBytes(const char* record) {
  return {record + kLineHeader + keptKeyLength(record),
          load<std::uint32_t>(record + 10)};
}

inline std::size_t userRecordSize(const char* record) {
  return kUserHeader + load<std::uint32_t>(record + 16);
}

/// Whether the record's upper-cased key is `upperKey`.
inline bool lineKeyIs(const char* record, std::string_view upperKey) {
  auto length = load<std::uint16_t>(record + 8);
  if ((length & ~kKeyInLine) != upperKey.size()) {
    return false;
  }
  const char* at = record + kLineHeader;
  if ((length & kKeyInLine) == 0) {
    return std::string_view(at, upperKey.size()) == upperKey;
  }
  return upperCaseIs(at, upperKey);
}

/// The record's upper-cased key: kept, or made in `scratch`.
inline std::string_view lineKey(const char* record, std::string& scratch) {
  return spilledLineKey(record + kLineHash, scratch);
}

}  // namespace join_records

#endif  // VELMORA_MAINTENANCE_SCORES_JOIN_RECORDS_H_
