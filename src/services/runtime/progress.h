// The progress line of a run by hand with the report redirected: on
// standard error when it is a terminal and standard output is not, redrawn
// a few times a second, erased at the end.
#ifndef VELMORA_SERVICES_RUNTIME_PROGRESS_H_
#define VELMORA_SERVICES_RUNTIME_PROGRESS_H_

#include <cstdint>
#include <string>

#include "services/runtime/runtime.h"

/// Users read between two looks at the clock.
constexpr std::uint64_t kProgressUsers = 256;
/// Milliseconds between two draws.
constexpr std::int64_t kProgressIntervalMs = 250;
/// Milliseconds of the run before the line gives a rate and a time left.
constexpr std::int64_t kProgressRateAfterMs = 1000;

/// Starts the line for a user file of `size` bytes when standard error is
/// a terminal, standard output is not and --quiet is not given.
void startProgress(Runtime& rt, std::uint64_t size);

/// Draws the line at the first look at the clock, then once the interval
/// has passed.
void drawProgress(Runtime& rt, std::uint64_t offset);

/// Called after every user with where its record ends: a comparison unless
/// it is time to look at the clock.
inline void showProgress(Runtime& rt, std::uint64_t offset) {
  if (rt.progress.shown && rt.counts.usersRead >= rt.progress.nextCheck) {
    drawProgress(rt, offset);
  }
}

/// Erases the line, if one stands.
void endProgress(Runtime& rt);

/// The line's text: users read, the percentage of the file, the rate and
/// the time left, as far as `elapsedMs` allows them.
std::string progressText(std::uint64_t users, std::uint64_t offset,
                         std::uint64_t size, std::int64_t elapsedMs);

#endif  // VELMORA_SERVICES_RUNTIME_PROGRESS_H_
