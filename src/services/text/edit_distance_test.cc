/*
 * Checks the edit count for pairs of words, in both directions.
 */
#include "services/text/edit_distance.h"

#include <gtest/gtest.h>

namespace {

TEST(EditDistanceTest, CountsTheFewestEdits) {
  struct Case {
    const char* from;
    const char* to;
    std::size_t distance;
  };
  // "kitten" needs two replacements and an insertion; "version" to "h" is one replacement and six
  // deletions.
  const Case kCases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"dry-run", "dry-run", 0},
      {"DRY-RUN", "dry-run", 0},  // case does not count
      {"dryrun", "dry-run", 1},   // a byte left out
      {"dry--run", "dry-run", 1},
      {"dry_run", "dry-run", 1},  // a byte replaced
      {"arhcive", "archive", 1},  // two neighbours swapped
      {"hlep", "help", 1},
      {"kitten", "sitting", 3},
      {"x", "h", 1},
      {"version", "h", 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(editDistance(c.from, c.to), c.distance);
    // Reversed, insertions become deletions at the same cost, so the count must match.
    EXPECT_EQ(editDistance(c.to, c.from), c.distance) << "either way";
  }
}

}  // namespace
