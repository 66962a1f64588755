// What the end-to-end tests of the options share: the live files of a
// month, the dry run's own lines apart from the report, and a command line
// refused before anything is touched.
#ifndef VELMORA_TESTS_SUPPORT_OPTIONS_KIT_H_
#define VELMORA_TESTS_SUPPORT_OPTIONS_KIT_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"

using Files = std::map<std::string, std::string>;

/// Anna and Cleo recent, Bob old, with their score lines.
Files liveFiles();

void writeAll(const TestDirectory& dir, const Files& files);

/// The output without the dry run's own lines, and those lines.
std::pair<std::string, std::vector<std::string>> splitTrailer(
    const std::string& output);

/// A command line refused with status 2 and its complaint, before anything
/// in the directory is touched.
void expectRefusedTouchingNothing(const TestDirectory& dir,
                                  const std::vector<std::string>& arguments,
                                  const std::string& complaint);

#endif  // VELMORA_TESTS_SUPPORT_OPTIONS_KIT_H_
