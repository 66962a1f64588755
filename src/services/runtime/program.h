// Program start, the statement check, and the ends of the run: the normal
// end, the failure report and the break, each followed by the end steps.
#ifndef VELMORA_SERVICES_RUNTIME_PROGRAM_H_
#define VELMORA_SERVICES_RUNTIME_PROGRAM_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/runtime/keys.h"
#include "services/runtime/runtime.h"

/// The program's logic, run between start-up and the end steps; it returns
/// at its end and raises every failure.
using ProgramLogic = std::function<void(Runtime&)>;

/// The exit status of a run whose rotation --max-drop held back; no failure
/// has this number.
constexpr int kHeldBackStatus = 100;

/// The exit status of a request refused once the files were looked at, as
/// for a command line refused; no failure has this number.
constexpr int kRefusedStatus = 2;

/// Runs start-up, `logic` with the run's `options`, and the end steps;
/// returns the exit status: 0 after the normal end, the error number after a
/// numbered failure, 130 after a break, 255 after any other failure.
int programStart(Platform& platform, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment,
                 const ProgramLogic& logic, const RunOptions& options = {});

/// The summary of a run that read the user file, without the program's
/// name: "N users read, K kept, D dropped, S score lines carried; rotated",
/// or "; not rotated (failure F: message)", "; not rotated (--max-drop)",
/// "; not rotated (break)", or for a failure among the renames "; rotation
/// incomplete (...)" and after them "; rotated (then failure ...)"; for a
/// preview "would rotate", "would not rotate" or "would leave the rotation
/// incomplete" instead, and " (dry run)" at the end.
std::string summaryLine(const RunCounts& counts, const RunState& state);

/// The lines for standard error that name the users dropped with an odd
/// date (at most ten, then how many more), each ending in LF; empty when
/// there are none.
std::string oddDateLines(const RunCounts& counts, const RunRecord& record);

/// Sets up a runtime as start-up does, without running anything; for tests.
void startServices(Runtime& rt, const std::vector<std::string>& arguments);

/// Takes the waiting key requests; holds the run while paused; raises
/// kBreakCode for a break.
void takeKeyRequests(Runtime& rt);

/// Called before every statement of the maintenance logic: a flag test when
/// nothing is pending.
inline void statementCheck(Runtime& rt, CodePosition at) {
  rt.position = at;
  if (keysWaiting(rt.keys) || !rt.run.keysInstalled) {
    takeKeyRequests(rt);
  }
}

/// The end of the logic: no failure is current.
void normalEnd(Runtime& rt);

/// Writes the failure report for `code` (the break's own text for
/// kBreakCode) at the print position and makes it the current failure code.
void reportFailure(Runtime& rt, FailureCode code);

#endif  // VELMORA_SERVICES_RUNTIME_PROGRAM_H_
