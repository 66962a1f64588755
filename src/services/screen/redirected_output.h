// Printed text as the report on a standard output that is not the console:
// bytes as the legacy run-time writes them to a file, line ends as CR LF,
// handed over in large blocks.
#ifndef VELMORA_SERVICES_SCREEN_REDIRECTED_OUTPUT_H_
#define VELMORA_SERVICES_SCREEN_REDIRECTED_OUTPUT_H_

#include <initializer_list>
#include <string_view>

struct Runtime;

/// Hands the bytes waiting over to standard output.
void writeRedirected(Runtime& rt);

/// `text` as the report: printable bytes unchanged, control codes as the
/// run-time writes them (line ends as CR LF, NUL left out), each counted
/// in the column of the stream.
void printRedirected(Runtime& rt, std::string_view text);

/// Each of `texts`, a text too long for the rest of the line on a line of
/// its own, as printText() starts one, and then a line end. REQUIRES:
/// every byte printable.
void appendRedirectedLine(Runtime& rt,
                          std::initializer_list<std::string_view> texts);

#endif  // VELMORA_SERVICES_SCREEN_REDIRECTED_OUTPUT_H_
