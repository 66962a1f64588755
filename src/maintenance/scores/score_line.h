// The score line as the carry-over reads and writes it: a key and a value
// read as two fields, failing where the field read fails (62 for a field
// missing, 5 for one over the length limit), and written back as the line
// write gives it, its own bytes where they are that already. The index,
// the gathering from it and the join's reading take this rule from here.
// Inline: it runs for every score line of the file.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_LINE_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "maintenance/users/field_scan.h"
#include "maintenance/users/user_record.h"
#include "services/files/channels.h"
#include "services/runtime/failure.h"
#include "services/text/text.h"

/// Where the reading of one score line ended.
struct ScoreLineScan {
  /// 62 (a field missing) or 5 (a field too long); 0 when both were read.
  FailureCode failure = 0;
  /// The data ended inside a field that more data could still change:
  /// nothing is decided, read more and scan again.
  bool needsMore = false;
};

/// Reads the key and the value of the line at `at` of `data` into `key` and
/// `value`; `complete` says that `data` holds all there is. An over-long
/// field fails at once, since more data can only lengthen it.
inline ScoreLineScan scanScoreLine(std::string_view data, std::size_t at,
                                   bool complete, ScannedField& key,
                                   ScannedField& value, std::string& keyScratch,
                                   std::string& valueScratch) {
  bool touched = false;
  bool hasKey = scanField(data, at, &key, &keyScratch, &touched);
  if (hasKey && key.collected > kMaxFieldLength) {
    return {kIllegalFunctionCall, false};
  }
  if (touched && !complete) {
    return {0, true};
  }
  if (!hasKey) {
    return {kInputPastEndOfFile, false};
  }
  bool hasValue = scanField(data, key.next, &value, &valueScratch, &touched);
  if (hasValue && value.collected > kMaxFieldLength) {
    return {kIllegalFunctionCall, false};
  }
  if (touched && !complete) {
    return {0, true};
  }
  if (!hasValue) {
    return {kInputPastEndOfFile, false};
  }
  return {};
}

/// Whether the line is written back as its bytes stand: key and value each
/// exactly their bytes, the key ended by a comma and the value by CR LF.
inline bool plainScoreLine(const ScannedField& key, const ScannedField& value) {
  return key.verbatim && key.ended == ',' && value.verbatim &&
         value.ended == '\r';
}

/// The line as the line write gives it: `raw` (its bytes from the key's
/// start to the value's end) when plain, else made in `line` (with
/// `quoted` as scratch).
inline std::string_view writtenScoreLine(const ScannedField& key,
                                         const ScannedField& value,
                                         std::string_view raw,
                                         std::string& line,
                                         std::string& quoted) {
  if (plainScoreLine(key, value)) {
    return raw;
  }
  line.assign(writtenValue(key.value, key.bare, quoted));
  line += ',';
  line.append(writtenValue(value.value, value.bare, quoted));
  line.append("\r\n");
  return line;
}

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_LINE_H_
