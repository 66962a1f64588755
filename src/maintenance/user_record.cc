#include "maintenance/user_record.h"

std::string_view fileValue(std::string_view value, std::string& scratch) {
  bool quote =
      value.find_first_of(",\r\n") != std::string_view::npos ||
      (!value.empty() &&
       (value.front() == ' ' || value.front() == '\t' || value.back() == ' '));
  if (!quote) {
    return value;
  }
  scratch.assign(1, '"');
  scratch.append(value);
  scratch += '"';
  return scratch;
}
