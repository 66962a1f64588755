// The records the maintenance run reads and the form in which it writes
// their values back.
#ifndef VELMORA_MAINTENANCE_USERS_USER_RECORD_H_
#define VELMORA_MAINTENANCE_USERS_USER_RECORD_H_

#include <array>
#include <string>
#include <string_view>

constexpr int kUserFields = 15;

/// Field 1 is the name, field 2 the score key, field 6 the record date.
struct UserRecord {
  std::array<std::string, kUserFields> fields;
  const std::string& name() const { return fields[0]; }
  const std::string& scoreKey() const { return fields[1]; }
  const std::string& date() const { return fields[5]; }
};

struct ScoreLine {
  std::string key;
  std::string value;
};

/// A value as written to a new file: enclosed in double quotes when reading
/// it back would give a different value (needsQuotesWhenWritten), in
/// `scratch`; any other value unchanged.
std::string_view fileValue(std::string_view value, std::string& scratch);

/// The same for a value whose scan already found whether it needs quotes:
/// `bare` when it needs none.
inline std::string_view writtenValue(std::string_view value, bool bare,
                                     std::string& scratch) {
  return bare ? value : fileValue(value, scratch);
}

/// Whether a user field read from the file is written back as its bytes
/// stand: exactly its value (`verbatim`), ended by CR LF. A record whose
/// fields all are is copied whole.
inline bool userFieldAsRead(bool verbatim, char ended) {
  return verbatim && ended == '\r';
}

/// Appends a user field as the new user file holds it: its written value
/// and CR LF.
inline void appendUserField(std::string& out, std::string_view value, bool bare,
                            std::string& scratch) {
  out.append(writtenValue(value, bare, scratch));
  out.append("\r\n");
}

#endif  // VELMORA_MAINTENANCE_USERS_USER_RECORD_H_
