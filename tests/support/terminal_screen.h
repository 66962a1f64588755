// A small ECMA-48 terminal for end-to-end tests: it applies the bytes a
// program wrote to a terminal and keeps the cells they leave, in code page
// 437 codes and PC colour numbers, so tests can compare screens.
#ifndef VELMORA_TESTS_SUPPORT_TERMINAL_SCREEN_H_
#define VELMORA_TESTS_SUPPORT_TERMINAL_SCREEN_H_

#include <string>
#include <string_view>
#include <vector>

/// One terminal cell. `code` is -1 until something is written there; the
/// colours are PC numbers, -1 for the terminal's default.
struct ShownCell {
  int code = -1;
  int foreground = -1;
  int background = -1;
  bool blink = false;
};

class TerminalScreen {
 public:
  TerminalScreen(int rows, int columns);

  /// Applies bytes as an auto-wrapping terminal would. Cursor moves (CUP),
  /// colours (SGR 0, 5, 25, 30-37, 40-47, 90-97, 100-107), erasing to the
  /// end of the line (EL 0) and of the screen (ED 0), showing and hiding the
  /// cursor, CR, LF and BEL are understood; everything else is recorded in
  /// `unexpected`.
  void feed(std::string_view bytes);

  const ShownCell& at(int row, int column) const;
  /// The codes of a row from column 1 to `columns`; -1 shows as '?'.
  std::string rowText(int row, int columns) const;

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cursorRow = 1;
  int cursorColumn = 1;
  bool cursorVisible = true;
  int foreground = -1;
  int background = -1;
  bool blink = false;
  int scrolls = 0;  ///< times the terminal scrolled up
  int bells = 0;
  std::vector<std::string> unexpected;

 private:
  void put(int code);
  void lineFeed();
  void control(std::string_view parameters, char final);
  void select(std::string_view parameters);

  int rows_;
  int columns_;
  bool wrapPending_ = false;
  std::vector<ShownCell> cells_;
};

#endif  // VELMORA_TESTS_SUPPORT_TERMINAL_SCREEN_H_
