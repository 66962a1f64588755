// The field read over bytes held in memory: the same values, the same ends
// and the same failures as reading the file through a channel, without a
// call per byte.
#ifndef VELMORA_MAINTENANCE_USERS_FIELD_SCAN_H_
#define VELMORA_MAINTENANCE_USERS_FIELD_SCAN_H_

#include <cstddef>
#include <string>
#include <string_view>

/// One field as the field read would deliver it.
struct ScannedField {
  /// The value: a slice of the data, or of the scratch string when bytes
  /// were dropped from its middle.
  std::string_view value;
  std::size_t next = 0;       ///< where the next field read starts
  std::size_t collected = 0;  ///< bytes gathered, for the length limit
  /// The value needs no quotes when written back.
  bool bare = false;
  /// The bytes from the field's start to `next` are exactly the value and
  /// its end (`ended`), so what is written back can be copied from them.
  bool verbatim = false;
  /// What ended the field: ',' for a comma, '\r' for CR (and LF), 0 else.
  char ended = 0;
};

/// The first byte at or after `from` that is a comma, CR, LF or NUL, or
/// `data.size()`.
std::size_t findFieldBreak(std::string_view data, std::size_t from);

/// Reads the field that starts at `from` in `data` (the file's data up to
/// its end marker). False when the data ends before the field's first byte,
/// where the field read fails with 62. `touchedEnd` is set when the read
/// looked at the end of `data`, so that more data could change the result.
bool scanField(std::string_view data, std::size_t from, ScannedField* field,
               std::string* scratch, bool* touchedEnd);

#endif  // VELMORA_MAINTENANCE_USERS_FIELD_SCAN_H_
