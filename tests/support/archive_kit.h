// What the end-to-end tests of the archive and the sysop's additions
// share: the dates of a recent and an old user, the live files of a month,
// and the names in a folder.
#ifndef VELMORA_TESTS_SUPPORT_ARCHIVE_KIT_H_
#define VELMORA_TESTS_SUPPORT_ARCHIVE_KIT_H_

#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

using Files = std::map<std::string, std::string>;

/// A record date the month rule keeps, and one it drops.
std::string recent();
std::string old();

/// The bytes gzip data `packed` restores to.
std::string restored(const std::string& packed);

/// The names in the folder at `path`, sorted.
std::vector<std::string> namesIn(const std::string& path);

// Anna recent, Bob old, Cleo recent, Dan old: the live files of a month.
void writeMonth(const TestDirectory& dir);

#endif  // VELMORA_TESTS_SUPPORT_ARCHIVE_KIT_H_
