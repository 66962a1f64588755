// The bytes that show the screen's cells on a terminal: only what changed,
// with code page 437 glyphs, never a byte of data as a control sequence. A
// function of the cells, what the terminal shows and its size; writing the
// bytes is the caller's.
#ifndef VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_
#define VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "services/screen/screen.h"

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

/// The bytes that make a terminal of `size`, showing `front`, show `cells`
/// (the first time, with the cursor hidden); `front` then holds what it
/// shows. `front.utf8` chooses the glyphs. The bytes stay valid until the
/// next call with `front`.
std::string_view presentBytes(const CellGrid& cells, TerminalFront& front,
                              TerminalSize size);
/// The bytes that move the terminal's cursor to the print position, in the
/// current colours, so that bytes written to it next continue the printed
/// text; empty before the first present.
std::string_view cursorBytes(const ScreenState& screen, TerminalFront& front);
/// The bytes that show the cursor at the print position with the colours
/// reset, leaving the cells standing; empty before the first present.
std::string_view finishBytes(const ScreenState& screen, TerminalFront& front);
/// The bytes that put the cursor at the start of a fresh line below the
/// whole frame, wherever the run left it, and blank the rest of the
/// terminal, so that lines written after the run do not cover the report
/// nor mix with what the terminal showed before it.
std::string belowFrameBytes();
/// Forgets what the terminal shows, so the next present sends every cell
/// (after the terminal was given back and taken again, as on SIGCONT).
void forgetTerminal(TerminalFront& front);

#endif  // VELMORA_SERVICES_SCREEN_TERMINAL_WRITER_H_
