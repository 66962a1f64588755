// What the restore's and undo's end-to-end tests share: a month's live
// files with a folder of the archive made by hand, and a look at every file
// of a test directory.
#ifndef VELMORA_TESTS_SUPPORT_RESTORE_KIT_H_
#define VELMORA_TESTS_SUPPORT_RESTORE_KIT_H_

#include <map>
#include <string>

#include "tests/support/e2e.h"

using Files = std::map<std::string, std::string>;

/// Every entry under `dir` by its path relative to it: a regular file's
/// bytes, or what else it is.
Files tree(const TestDirectory& dir);

/// Anna and Bob live; arch/2027-01-01 holds the backups of the run that
/// dropped Cleo and Dan (Anna too, who is live again): Cleo's score lines
/// under two cases, Dan's one.
void writeArchived(const TestDirectory& dir);

#endif  // VELMORA_TESTS_SUPPORT_RESTORE_KIT_H_
