// What the end-to-end tests of the run under real faults share: the dates
// of a recent and an old user, the users' lines of a report, and a user
// file of a given size.
#ifndef VELMORA_TESTS_SUPPORT_FAULTS_KIT_H_
#define VELMORA_TESTS_SUPPORT_FAULTS_KIT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace faults_kit {

inline constexpr std::size_t kPage = 4096;

/// Today, which the month rule keeps, and a date it drops.
std::string recent();
std::string old();

// The report lines of the users handled, without the failure report.
std::vector<std::string> userLines(const std::string& output);

// Users all carried over, enough of them to make `bytes` of user file.
std::string carriedUsers(std::size_t bytes, const std::string& key);

}  // namespace faults_kit

#endif  // VELMORA_TESTS_SUPPORT_FAULTS_KIT_H_
