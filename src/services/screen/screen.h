// The 80 x 25 text screen: cells with attributes, the print position, the
// text window, and the printing services. With standard output redirected
// the printed text goes to standard output as bytes instead.
#ifndef VELMORA_SERVICES_SCREEN_SCREEN_H_
#define VELMORA_SERVICES_SCREEN_SCREEN_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/text/text_space.h"

struct Runtime;

/// One cell of the 80 x 25 grid: a code page 437 code and its attribute.
struct Cell {
  std::uint8_t code = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
using CellGrid = std::array<Cell, kScreenRows * kScreenColumns>;

struct ScreenState {
  CellGrid cells{};
  int row = 1;
  int column = 1;  ///< 81 is the pending wrap
  int windowTop = 1;
  int windowBottom = 24;
  std::uint8_t attribute = 0x07;
  int foreground = 7;
  int background = 0;
  int streamColumn = 1;     ///< column count of redirected output
  bool redirected = false;  ///< standard output is not the console
  bool printerEcho = false;
  bool scrollPending = false;  ///< the console cursor started on row 25
  std::string pendingOutput;   ///< redirected bytes not yet written
  /// Report lines held back from the window, the last of them only: at
  /// most a window's height of them can still show once drawn.
  std::vector<std::string> heldLines;
  std::size_t heldCount = 0;  ///< lines held back since the last printed
  /// While set, printed text is also kept as the run's report (the run
  /// record's), each line ended by CR LF, as a redirected report would
  /// have it.
  bool capturing = false;
  /// Bumped whenever cells change, so the writer knows what to send.
  std::uint64_t generation = 0;

  Cell& at(int r, int c) {
    return cells[static_cast<std::size_t>((r - 1) * kScreenColumns + (c - 1))];
  }
  const Cell& at(int r, int c) const {
    return cells[static_cast<std::size_t>((r - 1) * kScreenColumns + (c - 1))];
  }
};

/// Takes over the console at start: the print position from its cursor.
void initScreen(Runtime& rt, int cursorRow, int cursorColumn);

void clearScreen(Runtime& rt);
/// Raises 5 for a given value out of range, before anything changes.
void setColors(Runtime& rt, std::optional<int> foreground,
               std::optional<int> background);
/// Raises 5 for a row outside the window (row 25 below it excepted) or a
/// column outside 1 to 80.
void placeCursor(Runtime& rt, std::optional<int> row,
                 std::optional<int> column);
/// Raises 57 when the printer echo is on and the printer refuses.
void printText(Runtime& rt, std::string_view text);
void printLine(Runtime& rt, std::string_view text);
/// printText() of each of `texts` and then printLine() of nothing, at once,
/// when standard output is redirected and every byte is printable; false,
/// with nothing printed, otherwise.
bool printLineRedirected(Runtime& rt,
                         std::initializer_list<std::string_view> texts);
/// The same line for the report: at once when redirected; on the console,
/// held back while the screen would not be drawn before the next line, for
/// the window scrolls most lines out unseen. False when the line is to be
/// printed piece by piece now (a control byte, a line that wraps, the
/// printer echo, the print position off the window's last row); the lines
/// held back are printed first.
bool printReportLine(Runtime& rt,
                     std::initializer_list<std::string_view> texts);
/// Prints the report lines held back, as they would have been printed:
/// before anything else meets the screen (taking the keys does it first).
void printHeldLines(Runtime& rt);
/// Raises 5 for top below 1, bottom below top or over 25.
void setTextWindow(Runtime& rt, int top, int bottom);
/// Raises 5 outside 0 to 255.
TempText characterText(Runtime& rt, int code);
/// Raises 5 for an empty text or a negative count.
TempText repeatCharacter(Runtime& rt, int count, std::string_view text);

/// Sends what changed to the terminal, at most about 30 times a second
/// unless `force` is set; writes waiting redirected bytes to standard output.
void presentScreen(Runtime& rt, bool force);

/// Everything shown and the terminal's cursor at the print position, so
/// that a report written now continues right after the printed text.
void prepareForReport(Runtime& rt);

/// At the end: the window back to rows 1 to 24, colours reset, the cells
/// left on the screen, and the cursor shown at the start of the row below
/// the frame, the terminal scrolled when it has no such row.
void endScreen(Runtime& rt);

#endif  // VELMORA_SERVICES_SCREEN_SCREEN_H_
