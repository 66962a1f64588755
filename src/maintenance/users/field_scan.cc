/*
 * Reads one field from bytes in memory by jumping from separator to separator. Leading spaces are
 * skipped, then a quoted field runs to the next quote and an unquoted one to a comma or CR. The
 * value is a view of the data where its bytes lie together and of the caller's scratch otherwise,
 * so it must be used before scratch changes or the data goes away.
 */
#include "maintenance/users/field_scan.h"

#include <cstring>

#include "platform/byte_search.h"
#include "services/files/field_format.h"

std::size_t findFieldBreak(std::string_view data, std::size_t from) {
  return findFirstOf<',', '\r', '\n', '\0'>(data, from);
}

bool scanField(std::string_view data, std::size_t from, ScannedField* field,
               std::string* scratch, bool* touchedEnd) {
  const std::size_t size = data.size();
  std::size_t at = from;
  while (at < size && data[at] == ' ') {
    ++at;
  }
  if (at == size) {
    *touchedEnd = true;
    return false;
  }
  const std::size_t start = at;

  if (data[at] == '"') {
    ++at;
    const char* quote =
        static_cast<const char*>(std::memchr(data.data() + at, '"', size - at));
    std::size_t close =
        quote != nullptr ? static_cast<std::size_t>(quote - data.data()) : size;
    std::string_view inside = data.substr(at, close - at);
    if (std::memchr(inside.data(), '\0', inside.size()) == nullptr) {
      field->value = inside;
    } else {
      scratch->clear();
      for (char c : inside) {
        if (c != '\0') {
          scratch->push_back(c);
        }
      }
      field->value = *scratch;
    }
    field->collected = field->value.size();
    field->bare = !needsQuotesWhenWritten(field->value);
    field->verbatim = false;
    field->ended = 0;
    if (quote == nullptr) {
      *touchedEnd = true;
      field->next = size;
      return true;
    }
    // After the closing quote, spaces and at most one separator are taken. In "ab"cd,e no
    // separator follows the quote, so the next field starts at c.
    at = close + 1;
    while (at < size && data[at] == ' ') {
      ++at;
    }
    if (at == size) {
      *touchedEnd = true;
    } else if (data[at] == ',') {
      ++at;
    } else if (data[at] == '\r') {
      ++at;
      if (at == size) {
        *touchedEnd = true;
      } else if (data[at] == '\n') {
        ++at;
      }
    }
    field->next = at;
    return true;
  }

  // Unquoted: the common field is one run of bytes up to a comma or CR.
  std::size_t stop = findFieldBreak(data, at);
  std::string_view gathered;
  bool joined = false;
  // A run that reaches the end of the data takes the else branch too, so its value lies in
  // scratch.
  if (stop < size && (data[stop] == ',' || data[stop] == '\r')) {
    gathered = data.substr(at, stop - at);
    at = stop;
  } else {
    // Line feeds and NULs are dropped from the middle: gather piece by piece.
    joined = true;
    scratch->assign(data.substr(at, stop - at));
    at = stop;
    while (at < size) {
      char c = data[at];
      if (c == ',' || c == '\r') {
        break;
      }
      if (c == '\0') {
        ++at;
      } else if (c == '\n') {
        // A CR right after a run of LFs is dropped with it and does not end the field: abc LF CR
        // LF def is gathered as abcdef.
        while (at < size && data[at] == '\n') {
          ++at;
        }
        if (at < size && data[at] == '\r') {
          ++at;
        }
      } else {
        std::size_t next = findFieldBreak(data, at);
        scratch->append(data.substr(at, next - at));
        at = next;
      }
    }
    gathered = *scratch;
  }
  bool verbatim = false;
  field->ended = 0;
  if (at == size) {
    *touchedEnd = true;
  } else if (data[at] == ',') {
    ++at;
    field->ended = ',';
    verbatim = !joined && start == from;
  } else {  // CR
    ++at;
    if (at == size) {
      *touchedEnd = true;
    } else if (data[at] == '\n') {
      ++at;
      // Set only for CR with LF; a lone CR ends the field but leaves ended at 0 and verbatim
      // false.
      field->ended = '\r';
      verbatim = !joined && start == from;
    }
  }
  bool cutAtQuote = false;
  field->value = unquotedFieldValue(gathered, &cutAtQuote);
  field->collected = gathered.size();
  field->next = at;
  field->bare = !cutAtQuote || !needsQuotesWhenWritten(field->value);
  // The value can be shorter than what was gathered, so its start and size must both match before
  // the bytes may be copied as they stand.
  field->verbatim = verbatim && !cutAtQuote &&
                    field->value.size() == gathered.size() &&
                    field->value.data() == gathered.data();
  return true;
}
