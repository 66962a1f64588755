// Shows the screen's cells on the console terminal: only what changed, with
// code page 437 glyphs, never a byte of data as a control sequence.
#ifndef VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_
#define VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

/// What the console terminal shows, as far as the writer knows. `cells` is
/// the front grid: a cell is sent only when the screen's cell differs from
/// it. `cursorRow`/`cursorColumn` are where the terminal's cursor stands
/// after the last byte sent (0: unknown), `attribute` the colours it has
/// set (-1: unknown). Until `valid` the terminal's contents are unknown
/// and the next draw sends every cell.
struct TerminalFront {
  CellGrid cells{};
  bool valid = false;
  bool started = false;  ///< the cursor was hidden; the end must show it
  bool utf8 = false;
  int rows = 0;  ///< the terminal's size at the last draw
  int columns = 0;
  int cursorRow = 0;
  int cursorColumn = 0;
  int attribute = -1;
  std::uint64_t drawnGeneration = 0;
  bool everDrawn = false;
  std::int64_t lastDrawMs = 0;
  /// Set once the terminal's cursor was handed to a report at this print
  /// position; the report's own bytes have moved it since.
  bool handedOver = false;
  int handedRow = 0;
  int handedColumn = 0;
  std::uint64_t handedGeneration = 0;
  std::string out;  ///< the bytes of one present, reused
};

/// Draws are at least this far apart unless forced (about 30 a second).
constexpr std::int64_t kDrawIntervalMs = 33;

/// The glyph of a code page 437 code as UTF-8 (0 as a space, 255 as a
/// no-break space).
std::string_view utf8Glyph(std::uint8_t code);
/// A printable ASCII stand-in for a code, for terminals without UTF-8.
char asciiGlyph(std::uint8_t code);

/// Sends the changed cells, at most about 30 times a second unless forced.
void drawOnTerminal(Runtime& rt, bool force);
/// Moves the terminal's cursor to the print position, in the current
/// colours, so that bytes written to it next continue the printed text.
void placeTerminalCursor(Runtime& rt);
/// Cursor shown at the print position, colours reset, cells left standing.
void finishTerminal(Runtime& rt);
void beepTerminal(Runtime& rt);
/// Forgets what the terminal shows, so the next draw sends every cell (after
/// the terminal was given back and taken again, as on SIGCONT).
void redrawTerminal(Runtime& rt);

#endif  // VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_
