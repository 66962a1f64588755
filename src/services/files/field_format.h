// The field format of the data files, the rules both the field read and the
// fast loop's scan of bytes in memory follow: how the bytes gathered for an
// unquoted field become its value, and when a value must be quoted to be
// read back as it is.
#ifndef VELMORA_SERVICES_FILES_FIELD_FORMAT_H_
#define VELMORA_SERVICES_FILES_FIELD_FORMAT_H_

#include <string_view>

/// The value of an unquoted field from the bytes gathered for it: spaces
/// and tabs cut from its start and spaces from its end; then, when it
/// begins with a double quote, only what stands between that quote and the
/// next (`*cutAtQuote` set).
inline std::string_view unquotedFieldValue(std::string_view gathered,
                                           bool* cutAtQuote) {
  std::string_view value = gathered;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  while (!value.empty() && value.back() == ' ') {
    value.remove_suffix(1);
  }
  *cutAtQuote = !value.empty() && value.front() == '"';
  if (*cutAtQuote) {
    value.remove_prefix(1);
    value = value.substr(0, value.find('"'));
  }
  return value;
}

/// True when a value written bare would read back as another value: a
/// comma, CR or LF inside, a space or tab at its start, a space at its end.
/// Such a value came from a quoted field, so it holds no double quote.
inline bool needsQuotesWhenWritten(std::string_view value) {
  if (value.empty()) {
    return false;
  }
  if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ') {
    return true;
  }
  return value.find_first_of(",\r\n") != std::string_view::npos;
}

#endif  // VELMORA_SERVICES_FILES_FIELD_FORMAT_H_
