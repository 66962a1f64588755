// The screen's cells as the legacy run-time changes them, without the
// console or the printer: rows blanked, the text window scrolled, a code
// put at the print position, the line ended.
#ifndef VELMORA_SERVICES_SCREEN_SCREEN_CELLS_H_
#define VELMORA_SERVICES_SCREEN_SCREEN_CELLS_H_

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "services/screen/screen.h"

/// Tells the terminal's writer that cells changed.
inline void markChanged(ScreenState& s) {
  ++s.generation;
}

inline bool inWindow(const ScreenState& s, int row) {
  return row >= s.windowTop && row <= s.windowBottom;
}

/// No byte of `text` is a control code: each prints as itself.
inline bool printableOnly(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<std::uint8_t>(c) < 32; });
}

/// Row `row` all spaces in the current attribute.
void blankRow(ScreenState& s, int row);

/// The text window one row up, its last row blank.
void scrollWindow(ScreenState& s);

/// The console cursor started on row 25: rows 1 to 24 scroll once before
/// the first screen operation acts.
void settleStart(ScreenState& s);

/// The print position at the start of the next row, the window scrolled
/// at its last.
void newLine(ScreenState& s);

/// `code` at the print position, after the line ended when it is past the
/// last column.
void putCell(ScreenState& s, std::uint8_t code);

#endif  // VELMORA_SERVICES_SCREEN_SCREEN_CELLS_H_
