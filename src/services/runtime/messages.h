// The message catalogue and the forms of the failure report.
#ifndef VELMORA_SERVICES_RUNTIME_MESSAGES_H_
#define VELMORA_SERVICES_RUNTIME_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "services/runtime/failure.h"

/// The text of a catalogue entry, or an empty view when there is none.
std::string_view catalogueText(std::uint16_t code);

/// The message of a failure: "Unprintable error" for a number without entry.
std::string_view failureMessage(FailureCode code);

/// Where in the maintenance logic a failure happened: a unit and a statement.
struct CodePosition {
  std::uint16_t unit = 0;
  std::uint16_t statement = 0;
};

/// The whole failure report as written to standard output, CR LF included.
std::string failureReport(FailureCode code, CodePosition position);

/// The exit status after an end with this current failure code.
int exitStatusFor(FailureCode code);

#endif  // VELMORA_SERVICES_RUNTIME_MESSAGES_H_
