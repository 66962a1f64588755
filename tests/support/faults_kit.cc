/*
 * Builds user records and picks out report lines for tests; carriedUsers dates its records with
 * recent(), so the month rule keeps them.
 */
#include "tests/support/faults_kit.h"

namespace faults_kit {

std::string recent() {
  return dateDaysAgo(0);
}
std::string old() {
  return dateMonthsFromToday(-3, 1);
}

std::vector<std::string> userLines(const std::string& output) {
  std::vector<std::string> users;
  for (const std::string& line : reportLines(output)) {
    if (line.find(" was printed.") != std::string::npos ||
        line.find(" was not printed with a date of ") != std::string::npos) {
      users.push_back(line);
    }
  }
  return users;
}

std::string carriedUsers(std::size_t bytes, const std::string& key) {
  std::string users;
  // Whole records are added until the size is reached, so the result can overshoot `bytes` by part
  // of one record; 0 gives an empty string.
  for (int i = 0; users.size() < bytes; ++i) {
    users += userRecord("User" + std::to_string(i), key, recent());
  }
  return users;
}

}  // namespace faults_kit
