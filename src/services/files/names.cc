/*
 * Turns a name given by the program into its upper-case form and finds the stored file it stands
 * for, whatever the case on disk. completeName checks and converts the name; findStoredName then
 * searches the listing kept in rt.channels, reading the directory again when its version has
 * changed. countStoredNames counts matches in that same listing.
 */
#include "services/files/names.h"

#include <algorithm>
#include <vector>

#include "services/files/file_diagnostics.h"
#include "services/files/file_errors.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "services/text/text.h"

namespace {

constexpr std::size_t kMaxCompletedName = 129;

}  // namespace

std::string liveFileName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) {
      return false;
    }
  }
  return true;
}

bool isDeviceName(std::string_view name) {
  static constexpr std::string_view kDevices[] = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  // The colon must be the fifth character: "com1:" and "COM1:x" count as devices, "COM1" does not.
  if (name.size() < 5 || name[4] != ':') {
    return false;
  }
  std::string head;
  for (int i = 0; i < 4; ++i) {
    head += upperAscii(name[static_cast<std::size_t>(i)]);
  }
  return std::find(std::begin(kDevices), std::end(kDevices), head) !=
         std::end(kDevices);
}

bool isWildcard(std::string_view completed) {
  return completed.find_first_of("*?") != std::string_view::npos;
}

void forgetListing(Runtime& rt) {
  // With 0 stored, the next findStoredName reads the directory again, as it accepts no listing
  // under version 0.
  rt.channels.listingVersion = 0;
}

std::string completeName(std::string_view name) {
  std::string completed;
  completed.reserve(name.size());
  for (char c : name) {
    // A plain char may be negative from 0x80 up and would then pass for a control character. `*`
    // and `?` get through here and are left to isWildcard.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' ||
        std::string_view("+,:;<=>[]|").find(c) != std::string_view::npos) {
      raiseFailure(kBadFileName);
    }
    // Our names stay in the current directory: no path reaches the platform.
    if (c == '/' || c == '\\') {
      raiseFailure(kBadFileName);
    }
    completed += upperAscii(c);
  }
  // A name of 129 characters passes and one of 130 raises. The dot names are refused because they
  // mean directories.
  if (completed.size() > kMaxCompletedName || completed == "." ||
      completed == "..") {
    raiseFailure(kBadFileName);
  }
  return completed;
}

std::string findStoredName(Runtime& rt, const std::string& completed) {
  ChannelTable& table = rt.channels;
  std::int64_t version = rt.platform.files.directoryVersion();
  if (version < 0) {
    raiseFailure(kDeviceUnavailable);
  }
  if (version == 0 || version != table.listingVersion) {
    std::vector<std::string> names;
    int status = rt.platform.files.list(&names);
    if (status < 0) {
      raiseFileFailure(rt, failureFor(FileOperation::listDirectory, -status),
                       "cannot list the current directory", -status);
    }
    // Makes the choice among case variants independent of the platform's order: for B.TXT, a
    // stored b.TXT comes before b.txt.
    std::sort(names.begin(), names.end());
    table.listing = std::move(names);
    table.listingVersion = version > 0 ? version : 0;
  }
  // An exact match wins wherever it stands in the listing; otherwise the first match ignoring case
  // is given, and an empty string when there is none.
  const std::string* first = nullptr;
  for (const std::string& stored : table.listing) {
    if (stored == completed) {
      return stored;
    }
    if (first == nullptr && sameIgnoringCase(stored, completed)) {
      first = &stored;
    }
  }
  return first != nullptr ? *first : std::string();
}

int countStoredNames(Runtime& rt, const std::string& completed) {
  findStoredName(rt, completed);  // brings the listing up to date
  int count = 0;
  for (const std::string& stored : rt.channels.listing) {
    count += sameIgnoringCase(stored, completed) ? 1 : 0;
  }
  return count;
}
