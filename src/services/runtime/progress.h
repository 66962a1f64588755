// The progress line of a run by hand with the report redirected: on
// standard error when it is a terminal and standard output is not, redrawn
// a few times a second within the terminal's width, through the users and
// the steps after them, erased at the end.
#ifndef VELMORA_SERVICES_RUNTIME_PROGRESS_H_
#define VELMORA_SERVICES_RUNTIME_PROGRESS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "services/runtime/runtime.h"

/// Users read between two looks at the clock.
constexpr std::uint64_t kProgressUsers = 256;
/// Milliseconds between two draws.
constexpr std::int64_t kProgressIntervalMs = 250;
/// Milliseconds after the first draw before the line gives a rate and a
/// time left, both taken from there.
constexpr std::int64_t kProgressRateAfterMs = 1000;
/// What a byte of the score lines joined after the last user costs against
/// a byte of the user loop: the join reads and writes each line several
/// times (partitions, runs, the hand-over). 2 to 3.5 measured at 10,000,000
/// users with --memory 32M.
constexpr int kJoinedScoreCost = 3;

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

/// The live score file holds `bytes`; its lines are written beside the
/// users, or `joined` after the last of them. The time left counts their
/// writing from now on.
void expectScores(Runtime& rt, std::uint64_t bytes, bool joined);

/// The run goes on to `phase`, past the last user. Drawn at once when the
/// line stands or the run has lasted an interval already.
void progressPhase(Runtime& rt, ProgressPhase phase);

/// Counts `bytes` more of the new score file written; after the last user,
/// redraws once the interval has passed.
void drawScoresWritten(Runtime& rt, std::uint64_t bytes);

inline void showScoresWritten(Runtime& rt, std::uint64_t bytes) {
  if (rt.progress.shown) {
    drawScoresWritten(rt, bytes);
  }
}

/// Erases the line, if one stands.
void endProgress(Runtime& rt);

/// The time left at `nowMs` in milliseconds, the steps after the users
/// included as far as they can be told; -1 when it cannot be told.
std::int64_t progressLeftMs(const ProgressState& p, const RunCounts& counts,
                            std::int64_t nowMs);

/// The line at `nowMs` for a terminal of `columns` (0: of any width): the
/// users read, the share of the user file, the time left and the rate, or
/// after the users the step under way. Within one column less than the
/// width, so that the cursor never waits to wrap: the least needed pieces
/// go first, then the longer words, and a line that still does not fit is
/// cut.
std::string progressText(const ProgressState& p, const RunCounts& counts,
                         std::int64_t nowMs, int columns);

#endif  // VELMORA_SERVICES_RUNTIME_PROGRESS_H_
