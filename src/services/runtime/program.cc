#include "services/runtime/program.h"

#include <new>
#include <string_view>

#include "maintenance/archive.h"
#include "maintenance/run.h"
#include "services/files/channels.h"
#include "services/screen/screen.h"
#include "services/screen/terminal_writer.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
// The command tail the system hands over holds at most this many bytes.
constexpr std::size_t kMaxCommandTail = 126;

void writeOut(Runtime& rt, std::string_view bytes) {
  rt.platform.terminal.writeStdout(bytes.data(), bytes.size());
}

void echoNo87(Runtime& rt, const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.compare(0, 5, "NO87=") != 0) {
      continue;
    }
    std::string_view value = std::string_view(entry).substr(5);
    while (!value.empty() && value.front() == ' ') {
      value.remove_prefix(1);
    }
    if (!value.empty()) {
      writeOut(rt, value);
      writeOut(rt, kCrLf);
    }
    return;
  }
}

void showEndPrompt(Runtime& rt) {
  if (rt.run.currentFailure == 0 || rt.run.stdoutRedirected ||
      rt.run.stdinRedirected) {
    return;
  }
  Terminal& terminal = rt.platform.terminal;
  writeOut(rt, kCrLf);
  writeOut(rt, catalogueText(0x8007));
  rt.platform.clock.sleepMilliseconds(100);
  terminal.discardInput();
  terminal.waitKey();
  writeOut(rt, kCrLf);
}

}  // namespace

std::string summaryLine(const RunCounts& counts, const RunState& state) {
  std::string line =
      std::to_string(counts.usersRead) +
      (counts.usersRead == 1 ? " user read, " : " users read, ") +
      std::to_string(counts.usersKept) + " kept, " +
      std::to_string(counts.usersDropped) + " dropped, " +
      std::to_string(counts.scoreLinesCarried) +
      (counts.scoreLinesCarried == 1 ? " score line carried; "
                                     : " score lines carried; ");
  std::string why;
  if (state.currentFailure == kBreakCode) {
    why = "break";
  } else if (state.currentFailure != 0) {
    why = "failure " + std::to_string(exitStatusFor(state.currentFailure)) +
          ": " + std::string(failureMessage(state.currentFailure));
  }
  constexpr int kRenames = 4;
  if (state.rotationHeldBack) {
    return line + "not rotated (--max-drop)";
  }
  if (counts.renamesDone == kRenames) {
    return line + (why.empty() ? "rotated" : "rotated (then " + why + ")");
  }
  return line +
         (counts.renamesDone == 0 ? "not rotated" : "rotation incomplete") +
         " (" + why + ")";
}

void startServices(Runtime& rt, const std::vector<std::string>& arguments) {
  Terminal& terminal = rt.platform.terminal;
  rt.run.stdoutRedirected = !terminal.stdoutIsTerminal();
  rt.run.stdinRedirected = !terminal.stdinIsTerminal();
  rt.screen.redirected = rt.run.stdoutRedirected;
  std::string tail;
  for (const std::string& argument : arguments) {
    if (!tail.empty()) {
      tail += ' ';
    }
    tail += argument;
  }
  if (tail.size() > kMaxCommandTail) {
    tail.resize(kMaxCommandTail);
  }
  rt.commandSource = std::move(tail);
  initScreen(rt, 1, 1);
}

void takeKeyRequests(Runtime& rt) {
  Terminal& terminal = rt.platform.terminal;
  if (!rt.run.keysInstalled) {
    rt.run.keysInstalled = true;
    terminal.enterRawMode();
  }
  bool held = false;
  for (;;) {
    unsigned requests = gKeyRequests.exchange(0, std::memory_order_relaxed);
    if (requests & kRedrawRequest) {
      // Back from a stop: the terminal was handed over in its own settings
      // and may show anything now.
      terminal.enterRawMode();
      redrawTerminal(rt);
      presentScreen(rt, true);
    }
    if (requests & kDrawRequest) {
      presentScreen(rt, false);
    }
    // Without a printer the key has gone on as any other key.
    if ((requests & kEchoRequest) && rt.platform.printer.present()) {
      rt.screen.printerEcho = !rt.screen.printerEcho;
    }
    if (requests & kPauseRequest) {
      rt.run.paused = !rt.run.paused;
    }
    if (requests & kBreakRequest) {
      rt.run.breakFlag = true;
      rt.run.paused = false;
    }
    gKeysPaused.store(rt.run.paused, std::memory_order_relaxed);
    if (!rt.run.paused) {
      break;
    }
    if (!held) {
      // Whatever was printed before the pause stays readable while held.
      presentScreen(rt, true);
      held = true;
    }
    rt.platform.clock.sleepMilliseconds(10);
  }
  if (rt.run.breakFlag) {
    rt.run.breakFlag = false;
    throw BreakEnd{};
  }
}

void normalEnd(Runtime& rt) {
  rt.run.currentFailure = 0;
  throw NormalEnd{};
}

void reportFailure(Runtime& rt, FailureCode code) {
  rt.run.currentFailure = code;
  prepareForReport(rt);
  writeOut(rt, failureReport(code, rt.position));
}

int endRun(Runtime& rt) {
  for (;;) {
    try {
      closeAll(rt);
      break;
    } catch (const Failure& failure) {
      reportFailure(rt, failure.code);
    }
  }
  if (rt.run.currentFailure != 0) {
    prepareForReport(rt);
  }
  showEndPrompt(rt);
  endScreen(rt);
  rt.platform.terminal.restore();
  return exitStatusFor(rt.run.currentFailure);
}

int programStart(Platform& platform, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment,
                 const RunOptions& options) {
  Runtime rt(platform);
  rt.options = options;
  echoNo87(rt, environment);
  startServices(rt, arguments);
  try {
    // Once, before the run meets the backups at its first rename.
    if (!rt.options.archiveDirectory.empty()) {
      archiveBackups(rt, rt.options.archiveDirectory);
    }
    runMaintenance(rt);
    normalEnd(rt);
  } catch (const NormalEnd&) {
    rt.run.currentFailure = 0;
  } catch (const BreakEnd&) {
    platform.terminal.discardInput();
    rt.run.currentFailure = kBreakCode;
    prepareForReport(rt);
    writeOut(rt, catalogueText(kBreakCode));
  } catch (const Failure& failure) {
    reportFailure(rt, failure.code);
  } catch (const std::bad_alloc&) {
    reportFailure(rt, 7);
  }
  int status = endRun(rt);
  if (rt.run.rotationHeldBack && status == 0) {
    status = kHeldBackStatus;
  }
  // The console shows the frame, or the screen it cleared for it when
  // standard output is redirected; a line there would land inside it.
  bool onTheFrame = platform.terminal.stderrIsConsole();
  std::string lines;
  if ((rt.run.currentFailure != 0 || rt.run.rotationHeldBack) &&
      !rt.diagnostic.empty()) {
    lines += "velmora-maint: " + rt.diagnostic + "\n";
  }
  if (rt.counts.userFileOpened) {
    std::string summary = summaryLine(rt.counts, rt.run);
    lines += "velmora-maint: " + summary + "\n";
    if (rt.options.syslog) {
      bool rotated = rt.counts.renamesDone == 4 && rt.run.currentFailure == 0;
      platform.terminal.writeSystemLog(!rotated, summary);
    }
  }
  if (!onTheFrame && !lines.empty()) {
    platform.terminal.writeStderr(lines.data(), lines.size());
  }
  return status;
}
