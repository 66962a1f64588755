// Names of the files of the current directory: the completion of a name the
// logic gives, and the case-blind look-up of the name a file is stored under.
#ifndef VELMORA_SERVICES_FILES_NAMES_H_
#define VELMORA_SERVICES_FILES_NAMES_H_

#include <string>
#include <string_view>

struct Runtime;

/// The upper-case form a name is completed to; raises 64 "Bad file name" for
/// a bad character, a wildcard or a name over 129 characters.
std::string completeName(std::string_view name);

/// The stored name that a completed name reaches without regard to case, or
/// empty when there is none. The stored name equal to the completed name
/// wins, else the first matching one in byte order. Raises 68 when the
/// current directory cannot be learned.
std::string findStoredName(Runtime& rt, const std::string& completed);

/// How many stored names a completed name reaches without regard to case.
int countStoredNames(Runtime& rt, const std::string& completed);

/// The next look-up lists the directory again: this run changed it.
void forgetListing(Runtime& rt);

/// How a message names a live file that is not there: in lower case, as
/// the sysop knows it ("user.suc" for "User.suc").
std::string liveFileName(std::string_view name);

/// True when both are the same but for the letter case of a to z.
bool sameIgnoringCase(std::string_view a, std::string_view b);

/// True for a device name ("LPT1:", "kybd:x"): four letters and a colon.
bool isDeviceName(std::string_view name);

/// True when a completed name holds a wildcard.
bool isWildcard(std::string_view completed);

#endif  // VELMORA_SERVICES_FILES_NAMES_H_
