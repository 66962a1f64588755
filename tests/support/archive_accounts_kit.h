// What the end-to-end tests of the archive among other accounts share:
// steps taken as the unprivileged account nobody, files written and read
// without following a link, and the folder of a day months away.
#ifndef VELMORA_TESTS_SUPPORT_ARCHIVE_ACCOUNTS_KIT_H_
#define VELMORA_TESTS_SUPPORT_ARCHIVE_ACCOUNTS_KIT_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace archive_accounts {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

/// Drops this process to nobody, without supplementary groups.
bool becomeNobody();

// Runs `step` as nobody in a child process: true when it succeeded.
bool asNobody(const std::function<bool()>& step);

/// A new file at `path` holding `bytes`; false where it existed.
bool writeFile(const std::string& path, const std::string& bytes);

// The folder name of a day some months from today: YYYY-MM-DD.
std::string monthFolder(int months);

/// The bytes of the file at `path`, a link or a FIFO not followed: "".
std::string slurp(const std::string& path);

// The live files of month `n`, each unique, noted in `all` where given.
void writeMonth(const TestDirectory& dir, int n, std::vector<std::string>* all);

// After a rotation the new files are live: they go, and the next month's
// live files come, so that every month's originals are told apart.
bool startNextMonth(const TestDirectory& dir, int n,
                    std::vector<std::string>* all);

}  // namespace archive_accounts

#endif  // VELMORA_TESTS_SUPPORT_ARCHIVE_ACCOUNTS_KIT_H_
