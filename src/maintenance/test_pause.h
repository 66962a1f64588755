// Test mode: with the command tail TEST the run pauses two to three seconds
// after every user so that an operator can follow the report.
#ifndef VELMORA_MAINTENANCE_TEST_PAUSE_H_
#define VELMORA_MAINTENANCE_TEST_PAUSE_H_

#include <string_view>

struct Runtime;

/// True when the command tail, upper-cased, names test mode: exactly TEST.
bool namesTestMode(std::string_view upperTail);

/// Whether the run is in test mode, read without the text space: for the
/// choice of the record loop.
bool testModeAsked(const Runtime& rt);

/// Pauses when the command tail, upper-cased, is exactly TEST.
void testModeCheck(Runtime& rt);

/// Returns after the seconds of the time text have changed three times.
void testPause(Runtime& rt);

#endif  // VELMORA_MAINTENANCE_TEST_PAUSE_H_
