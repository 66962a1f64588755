// Looking for the fields of a whole file that equal one of a few names,
// without regard to case, on the pool: the file is cut at line starts into
// parts read side by side, each part from its start as if a field began
// there; the parts are then joined in order, and a part whose start the
// reading in order does not reach as a field's start is read again from
// where it does. The result is the reading in order's own.
#ifndef VELMORA_MAINTENANCE_RESTORE_FIELD_SEARCH_H_
#define VELMORA_MAINTENANCE_RESTORE_FIELD_SEARCH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/tasks.h"
#include "services/runtime/failure.h"

/// The names looked for, upper-cased, each with its number.
class SoughtNames {
 public:
  /// Adds `upper` (upper-cased already) as number `id`.
  void add(const std::string& upper, std::size_t id);
  /// The number of the name `value` is without regard to case, or npos;
  /// `scratch` holds the upper-cased value.
  std::size_t find(std::string_view value, std::string& scratch) const;

 private:
  std::unordered_map<std::string, std::size_t> ids_;
  // What a value must have to be looked up at all: a name's length, and
  // the upper case of its first and of its last byte (keys of one length
  // and one first letter are common).
  std::vector<bool> lengths_;
  std::array<bool, 256> firsts_{};
  std::array<bool, 256> lasts_{};
};

/// A field that equals a name looked for.
struct FieldHit {
  std::uint64_t field = 0;  ///< its number in the file, from 0
  std::size_t start = 0;    ///< where its reading starts
  std::size_t id = 0;       ///< the name's number
};

/// What reading every field of a file's data gave.
struct FieldSearch {
  std::uint64_t fields = 0;  ///< fields read whole
  /// 62 when a field read found no data (the data ended, or only blanks
  /// were left), 5 for a field of 32,767 bytes or more; 0 when every field
  /// to the end was read.
  FailureCode failure = 0;
  std::size_t failedAt = 0;    ///< where the failing field's reading starts
  std::vector<FieldHit> hits;  ///< in file order
};

/// Reads the fields of `data` (a file's bytes up to its end marker) one
/// after another from its start to its end, as the field read does, in up
/// to `parts` parts side by side on `pool`, and notes those that are
/// `sought`. Raises nothing: what the reading meets is in the result.
/// `leastPart` is the fewest bytes worth a part of their own.
FieldSearch searchFields(std::string_view data, const SoughtNames& sought,
                         TaskPool& pool, std::size_t parts,
                         std::size_t leastPart = std::size_t{1} << 20);

#endif  // VELMORA_MAINTENANCE_RESTORE_FIELD_SEARCH_H_
