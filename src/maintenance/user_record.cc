/*
 * Quotes a value for a comma-separated file where its blanks, commas or line ends would otherwise
 * be lost or split it.
 */
#include "maintenance/user_record.h"

// The result views either value or scratch, so both must outlive it, and reusing scratch
// invalidates an earlier quoted result.
std::string_view fileValue(std::string_view value, std::string& scratch) {
  bool quote = !value.empty() && (value.front() == ' ' ||
                                  value.front() == '\t' || value.back() == ' ');
  for (char c : value) {
    quote = quote || c == ',' || c == '\r' || c == '\n';
  }
  if (!quote) {
    return value;
  }
  scratch.assign(1, '"');
  scratch.append(value);
  scratch += '"';
  return scratch;
}
