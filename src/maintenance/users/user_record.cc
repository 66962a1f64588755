/*
 * Quotes a value where needed; the view returned points into `value` or `scratch`, which must
 * outlive it.
 */
#include "maintenance/users/user_record.h"

#include "services/files/field_format.h"

std::string_view fileValue(std::string_view value, std::string& scratch) {
  if (!needsQuotesWhenWritten(value)) {
    return value;
  }
  scratch.assign(1, '"');
  scratch.append(value);
  scratch += '"';
  return scratch;
}
