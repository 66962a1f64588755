// What a file failure says on standard error: the refusals of anything that
// is no plain file of one name, and the reason and advice for a number.
#ifndef VELMORA_SERVICES_FILES_FILE_DIAGNOSTICS_H_
#define VELMORA_SERVICES_FILES_FILE_DIAGNOSTICS_H_

#include <string>

#include "platform/platform.h"
#include "services/runtime/failure.h"

struct Runtime;

/// Why a file may not be read, or empty when it may.
std::string readRefusal(const std::string& stored, const FileInfo& info);

/// Why a file may not be created, emptied or appended to, or empty when it
/// may.
std::string writeRefusal(const std::string& stored, const FileInfo& info);

/// After a write open failed: raises 75 with the refusal when the name
/// reaches no plain file, whatever error the open met; else returns.
void refuseUnlessPlain(Runtime& rt, const std::string& stored);

/// After `stored` was opened for reading, following a link, and found to be
/// the file `opened`: why it may not be read, or empty. A symbolic link in a
/// directory that others than its owner may write is followed only when it
/// belongs to the run's user or to the directory's owner (the kernel's rule
/// for protected links), so that no other account can make the run read a
/// file of its choice; and the name must still reach the file opened.
std::string followRefusal(Runtime& rt, const std::string& stored,
                          const FileInfo& opened);

/// Says what could not be done to which file (`what`), why and what to do
/// about it, then raises `code`. `error` (an errno value, or 0) gives the
/// reason when there is one.
[[noreturn]] void raiseFileFailure(Runtime& rt, FailureCode code,
                                   const std::string& what, int error = 0);

/// After a look at an open file went wrong: closes `handle`, then raises 75
/// with `refusal` when there is one, else what `error` (an errno value)
/// gives in an access, saying `what`.
[[noreturn]] void closeAndRaise(Runtime& rt, int handle, std::string refusal,
                                const std::string& what, int error);

#endif  // VELMORA_SERVICES_FILES_FILE_DIAGNOSTICS_H_
