// The whole-run state, passed by reference to every service so that each
// test builds a fresh one.
#ifndef VELMORA_SERVICES_RUNTIME_RUNTIME_H_
#define VELMORA_SERVICES_RUNTIME_RUNTIME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "services/files/channels.h"
#include "services/runtime/failure.h"
#include "services/runtime/messages.h"
#include "services/screen/screen.h"
#include "services/text/text_space.h"

struct ScoreIndex;

struct RunState {
  FailureCode currentFailure = 0;
  bool paused = false;
  bool breakFlag = false;
  bool keysInstalled = false;
  bool stdoutRedirected = false;
  bool stdinRedirected = false;
};

/// What the run did, for the summary a sysop reads at a glance; every engine
/// of the record loop keeps it up to date.
struct RunCounts {
  std::uint64_t usersRead = 0;  ///< records whose 15 fields were read
  std::uint64_t usersKept = 0;
  std::uint64_t usersDropped = 0;
  std::uint64_t scoreLinesCarried = 0;
};

/// Which record loop a run takes: `automatic` takes the fast one wherever
/// it gives the same result; tests compare it with `reference`.
enum class RecordEngine : std::uint8_t { automatic, reference };

struct Runtime {
  explicit Runtime(Platform& p) : platform(p) {}

  Platform& platform;
  TextSpace text;
  ChannelTable channels;
  ScreenState screen;
  RunState run;
  RunCounts counts;
  CodePosition position;      ///< the statement the logic is at
  std::string commandSource;  ///< the command tail as the system gave it
  int subroutineDepth = 0;
  std::string fieldBytes;  ///< scratch for the field read
  /// What a failure that ends the run says on standard error (without the
  /// program's name); empty when it says nothing beyond the report.
  std::string diagnostic;
  /// The live score file parsed once, reused while the file is unchanged.
  std::shared_ptr<ScoreIndex> scoreIndex;
  bool scoreIndexAllowed = true;  ///< tests compare with the plain reading
  RecordEngine recordEngine = RecordEngine::automatic;
  bool fastLoopRan = false;      ///< set by the fast record loop, for tests
  unsigned fastLoopThreads = 0;  ///< threads of the fast loop; 0: one a core
};

/// Raises `code` and leaves `diagnostic` to be said on standard error once
/// the report is written and the terminal is given back.
[[noreturn]] inline void raiseFailureSaying(Runtime& rt, FailureCode code,
                                            std::string diagnostic) {
  rt.diagnostic = std::move(diagnostic);
  raiseFailure(code);
}

#endif  // VELMORA_SERVICES_RUNTIME_RUNTIME_H_
