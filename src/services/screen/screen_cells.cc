/*
 * Edits the cells of the grid: newLine() moves down or scrolls the window, and putCell() calls it
 * to carry out a wrap left pending at column 81.
 */
#include "services/screen/screen_cells.h"

void blankRow(ScreenState& s, int row) {
  for (int c = 1; c <= kScreenColumns; ++c) {
    s.at(row, c) = Cell{' ', s.attribute};
  }
}

void scrollWindow(ScreenState& s) {
  for (int r = s.windowTop; r < s.windowBottom; ++r) {
    std::copy_n(&s.at(r + 1, 1), kScreenColumns, &s.at(r, 1));
  }
  blankRow(s, s.windowBottom);
  markChanged(s);
}

void settleStart(ScreenState& s) {
  if (!s.scrollPending) {
    return;
  }
  s.scrollPending = false;
  std::uint8_t attribute = s.attribute;
  // blankRow() paints with s.attribute, so the default is put there for this one row.
  s.attribute = 0x07;
  for (int r = 1; r < 24; ++r) {
    std::copy_n(&s.at(r + 1, 1), kScreenColumns, &s.at(r, 1));
  }
  blankRow(s, 24);
  s.attribute = attribute;
  markChanged(s);
}

void newLine(ScreenState& s) {
  s.column = 1;
  // Row 25 may lie below the window; a line end there scrolls the window instead.
  if (s.row == 25) {
    s.row = s.windowBottom;
  }
  if (s.row == s.windowBottom) {
    scrollWindow(s);
  } else {
    ++s.row;
  }
}

void putCell(ScreenState& s, std::uint8_t code) {
  if (s.column == 81) {
    newLine(s);
  }
  s.at(s.row, s.column) = Cell{code, s.attribute};
  ++s.column;
  markChanged(s);
}
