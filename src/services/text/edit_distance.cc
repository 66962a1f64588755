/*
 * Fills a table of edit counts between prefixes row by row and returns its last cell.
 */
#include "services/text/edit_distance.h"

#include <algorithm>
#include <vector>

#include "services/text/text.h"

std::size_t editDistance(std::string_view from, std::string_view to) {
  // Three rows of the table are enough: a swap looks two rows back.
  const std::size_t width = to.size() + 1;
  std::vector<std::size_t> before(width), above(width), row(width);
  // Making j bytes from nothing takes j insertions.
  for (std::size_t j = 0; j < width; ++j) {
    above[j] = j;
  }
  for (std::size_t i = 1; i <= from.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const char a = upperAscii(from[i - 1]);
      const char b = upperAscii(to[j - 1]);
      std::size_t best = std::min(
          {above[j] + 1, row[j - 1] + 1, above[j - 1] + (a == b ? 0 : 1)});
      // In "arhcive" against "archive" this matches at i = j = 4, giving 0 + 1.
      if (i > 1 && j > 1 && a == upperAscii(to[j - 2]) &&
          upperAscii(from[i - 2]) == b) {
        best = std::min(best, before[j - 2] + 1);
      }
      row[j] = best;
    }
    // The finished row becomes `above`; the oldest is reused.
    std::swap(before, above);
    std::swap(above, row);
  }
  return above[to.size()];
}
