// For tests: the rows of the screen's grid as texts and attributes, so that
// screen tests compare grids rather than escapes.
#ifndef VELMORA_TESTING_SCREEN_ROWS_H_
#define VELMORA_TESTING_SCREEN_ROWS_H_

#include <string>

#include "services/screen/screen.h"

/// The codes of one row, as a text.
inline std::string rowText(const ScreenState& screen, int row) {
  std::string out;
  for (int c = 1; c <= kScreenColumns; ++c) {
    out += static_cast<char>(screen.at(row, c).code);
  }
  return out;
}

/// The row's attribute when all its cells share one, else -1.
inline int rowAttribute(const ScreenState& screen, int row) {
  int attribute = screen.at(row, 1).attribute;
  for (int c = 2; c <= kScreenColumns; ++c) {
    if (screen.at(row, c).attribute != attribute) {
      return -1;
    }
  }
  return attribute;
}

#endif  // VELMORA_TESTING_SCREEN_ROWS_H_
