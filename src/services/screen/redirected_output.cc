/*
 * Builds the report as a byte stream in pendingOutput while standard output is not the console.
 * Both print functions append there, advance streamColumn, which the next line-break decision
 * reads, and call writeRedirected() once a block has gathered. A shorter remainder waits until
 * writeRedirected() is called again.
 */
#include "services/screen/redirected_output.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "services/runtime/runtime.h"
#include "services/screen/screen_cells.h"

namespace {

// Redirected bytes are handed over in blocks of this size.
constexpr std::size_t kOutputBlock = 64 * 1024;

void emitRedirected(Runtime& rt, std::uint8_t code) {
  ScreenState& s = rt.screen;
  if (code == 0) {
    return;
  }
  // Either code alone becomes a full line end, so a CR LF pair in the text gives two.
  if (code == 10 || code == 13) {
    s.pendingOutput += "\r\n";
  } else {
    s.pendingOutput += static_cast<char>(code);
  }
  if (code == 9) {
    // The mask keeps the column within a byte: column 1 gives 9, and column 250 gives 258 & 248 =
    // 0, so 1.
    s.streamColumn = ((s.streamColumn + 8) & 248) + 1;
  } else if (code >= 10 && code <= 13) {
    s.streamColumn = 1;
  } else {
    s.streamColumn = (s.streamColumn + 1) & 0xFF;
  }
  if (s.pendingOutput.size() >= kOutputBlock) {
    writeRedirected(rt);
  }
}

}  // namespace

void writeRedirected(Runtime& rt) {
  std::string& pending = rt.screen.pendingOutput;
  if (!pending.empty()) {
    rt.platform.terminal.writeStdout(pending.data(), pending.size());
    pending.clear();
  }
}

void printRedirected(Runtime& rt, std::string_view text) {
  ScreenState& s = rt.screen;
  if (!printableOnly(text)) {
    for (char c : text) {
      emitRedirected(rt, static_cast<std::uint8_t>(c));
    }
    return;
  }
  // Printable bytes go out unchanged, each counting one column.
  s.pendingOutput.append(text);
  s.streamColumn = static_cast<int>(
      (static_cast<std::size_t>(s.streamColumn) + text.size()) & 0xFF);
  if (s.pendingOutput.size() >= kOutputBlock) {
    writeRedirected(rt);
  }
}

void appendRedirectedLine(Runtime& rt,
                          std::initializer_list<std::string_view> texts) {
  ScreenState& s = rt.screen;
  // As printText() would: a text too long for the rest of the line starts
  // a line of its own.
  for (std::string_view text : texts) {
    // At column 71 ten bytes fit and eleven start a new line; at column 1 an overlong text goes
    // out as it is, with no empty line before it.
    if (static_cast<int>(text.size()) > 81 - s.streamColumn &&
        s.streamColumn > 1) {
      s.pendingOutput += "\r\n";
      s.streamColumn = 1;
    }
    s.pendingOutput.append(text);
    s.streamColumn = static_cast<int>(
        (static_cast<std::size_t>(s.streamColumn) + text.size()) & 0xFF);
  }
  s.pendingOutput += "\r\n";
  s.streamColumn = 1;
  if (s.pendingOutput.size() >= kOutputBlock) {
    writeRedirected(rt);
  }
}
