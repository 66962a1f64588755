#include "services/runtime/program.h"

#include <new>
#include <string_view>

#include "services/files/channels.h"
#include "services/files/file_ops.h"
#include "services/files/rotation_names.h"
#include "services/runtime/progress.h"
#include "services/screen/console_output.h"
#include "services/screen/screen.h"
#include "services/text/text.h"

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

// Drops the keys typed ahead. Keys read so far still make their requests, as
// they did the moment they were typed; only what would reach the buffer goes.
void discardKeys(Runtime& rt) {
  postKeyRequests(rt.keys, takeKeys(rt.keys, rt.run.paused));
  rt.platform.terminal.discardInput();
  rt.keys.buffer.clear();
}

// A failure raised without a line of its own still gets one: the cause,
// where the record loop was, and what to do.
void sayUnsaidFailure(Runtime& rt, FailureCode code) {
  if (code == kBreakCode || !rt.diagnostic.empty()) {
    return;
  }
  std::string where;
  if (const ReadingPlace& place = rt.reading; place.record != 0) {
    const ChannelRecord* file = findChannel(rt, place.channel);
    where =
        " at record " + std::to_string(place.record) +
        (place.name.empty() ? ""
                            : " ('" + escapedForMessage(place.name) + "')") +
        (file != nullptr ? " of " + file->storedName : std::string());
  }
  if (code == kOutOfMemory) {
    rt.diagnostic = "out of memory" + where +
                    "; give the run more memory (ulimit -v, MemoryMax= of a "
                    "service) and run again";
    return;
  }
  rt.diagnostic = std::string(failureMessage(code)) + " (failure " +
                  std::to_string(exitStatusFor(code)) + ")" + where +
                  "; see the exit statuses in the README";
}

void waitForKey(Runtime& rt) {
  // The key is the terminal's to read now, not the reader's; one that was
  // read meanwhile and went on to the buffer, or a break, ends the wait.
  rt.platform.keyboard.stop();
  unsigned requests = takeKeys(rt.keys, rt.run.paused);
  if (rt.keys.buffer.size > 0 || (requests & kBreakRequest) != 0) {
    rt.keys.buffer.clear();
    return;
  }
  rt.platform.terminal.waitKey();
}

void showEndPrompt(Runtime& rt) {
  if (rt.run.currentFailure == 0 || rt.screen.redirected ||
      rt.run.stdinRedirected) {
    return;
  }
  writeOut(rt, kCrLf);
  writeOut(rt, catalogueText(0x8007));
  rt.platform.clock.sleepMilliseconds(100);
  discardKeys(rt);
  waitForKey(rt);
  writeOut(rt, kCrLf);
}

}  // namespace

std::string summaryLine(const RunCounts& counts, const RunState& state) {
  std::string line =
      std::to_string(counts.usersRead) +
      (counts.usersRead == 1 ? " user read, " : " users read, ") +
      std::to_string(counts.usersKept) + " kept" +
      (state.spareListed
           ? " (" + std::to_string(counts.usersSpared) + " spared)"
           : std::string()) +
      ", " + std::to_string(counts.usersDropped) + " dropped" +
      (counts.usersDroppedOddDate > 0
           ? " (" + std::to_string(counts.usersDroppedOddDate) +
                 " with an unreadable or future date)"
           : std::string()) +
      ", " + std::to_string(counts.scoreLinesCarried) +
      (counts.scoreLinesCarried == 1 ? " score line carried; "
                                     : " score lines carried; ");
  std::string why;
  if (state.currentFailure == kBreakCode) {
    why = "break";
  } else if (state.currentFailure != 0) {
    why = "failure " + std::to_string(exitStatusFor(state.currentFailure)) +
          ": " + std::string(failureMessage(state.currentFailure));
  }
  // A preview's summary must not read as a purge in cron mail.
  const bool would = state.preview;
  std::string outcome;
  if (state.rotationHeldBack) {
    outcome = std::string(would ? "would not rotate" : "not rotated") +
              " (--max-drop)";
  } else if (counts.renamesDone == kRotationRenameCount) {
    outcome = would ? "would rotate" : "rotated";
    if (!why.empty()) {
      outcome += " (then " + why + ")";
    }
  } else {
    outcome = counts.renamesDone == 0
                  ? (would ? "would not rotate" : "not rotated")
                  : (would ? "would leave the rotation incomplete"
                           : "rotation incomplete");
    outcome += " (" + why + ")";
  }
  return line + outcome + (would ? " (dry run)" : "");
}

std::string oddDateLines(const RunCounts& counts, const RunRecord& record) {
  std::string lines;
  for (const NotedUser& user : record.oddDates) {
    lines += "velmora-maint: dropped user '" + escapedForMessage(user.name) +
             "': its record date '" + escapedForMessage(user.date) + "' " +
             (user.reason == DropReason::dateAfterToday
                  ? "lies after today"
                  : "is no date of the form mm-dd-yyyy") +
             "\n";
  }
  if (counts.usersDroppedOddDate > record.oddDates.size()) {
    std::uint64_t more = counts.usersDroppedOddDate - record.oddDates.size();
    lines += "velmora-maint: and " + std::to_string(more) + " more user" +
             (more == 1 ? "" : "s") + " dropped with such a date\n";
  }
  return lines;
}

void startServices(Runtime& rt, const std::vector<std::string>& arguments) {
  Terminal& terminal = rt.platform.terminal;
  rt.screen.redirected = !terminal.stdoutIsTerminal();
  rt.run.stdinRedirected = !terminal.stdinIsTerminal();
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
  // A key may pause or stop the run: the report lines held back show first.
  printHeldLines(rt);
  Terminal& terminal = rt.platform.terminal;
  if (!rt.run.keysInstalled) {
    rt.run.keysInstalled = true;
    terminal.enterRawMode();
  }
  bool held = false;
  for (;;) {
    unsigned requests = takeKeys(rt.keys, rt.run.paused);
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
    raiseFailure(kBreakCode);
  }
}

void normalEnd(Runtime& rt) {
  rt.run.currentFailure = 0;
}

void reportFailure(Runtime& rt, FailureCode code) {
  rt.run.currentFailure = code;
  prepareForReport(rt);
  if (code == kBreakCode) {
    writeOut(rt, catalogueText(kBreakCode));
  } else {
    writeOut(rt, failureReport(code, rt.position));
  }
}

namespace {

// The end steps after closeAll: the end prompt, the screen and terminal put
// back. Returns the exit status.
int endRun(Runtime& rt) {
  if (rt.run.currentFailure != 0) {
    prepareForReport(rt);
  }
  showEndPrompt(rt);
  endScreen(rt);
  rt.platform.terminal.restore();
  return exitStatusFor(rt.run.currentFailure);
}

}  // namespace

int programStart(Platform& platform, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment,
                 const ProgramLogic& logic, const RunOptions& options) {
  Runtime rt(platform);
  rt.options = options;
  echoNo87(rt, environment);
  startServices(rt, arguments);
  // The run, then closeAll; a failure of closeAll is reported and closeAll
  // starts again, as each report leaves fewer channels open.
  bool ran = false;
  for (;;) {
    try {
      if (!ran) {
        ran = true;
        lockDirectory(rt);
        logic(rt);
        normalEnd(rt);
      }
      closeAll(rt);
      // A run that did not rotate leaves what it wrote readable.
      keepNewFilesWritten(rt);
      break;
    } catch (const Failure& failure) {
      if (failure.code == kBreakCode) {
        discardKeys(rt);
      }
      sayUnsaidFailure(rt, failure.code);
      reportFailure(rt, failure.code);
    } catch (const std::bad_alloc&) {
      sayUnsaidFailure(rt, kOutOfMemory);
      reportFailure(rt, kOutOfMemory);
    }
  }
  endProgress(rt);
  int status = endRun(rt);
  if (rt.run.rotationHeldBack && status == 0) {
    status = kHeldBackStatus;
  }
  if (rt.run.refused && status == 0) {
    status = kRefusedStatus;
  }
  // On the console the end left the cursor below the frame, so the lines
  // follow the report there as they follow the progress line when it was
  // redirected.
  std::string lines;
  if ((rt.run.currentFailure != 0 || rt.run.rotationHeldBack ||
       rt.run.refused) &&
      !rt.diagnostic.empty()) {
    lines += "velmora-maint: " + rt.diagnostic + "\n";
  }
  lines += rt.record.notes;
  if (rt.counts.userFileOpened) {
    rt.run.spareListed = rt.options.spare;
    rt.run.preview = rt.options.dryRun;
    std::string summary = summaryLine(rt.counts, rt.run);
    if (!rt.options.quiet) {
      lines += "velmora-maint: " + summary + "\n";
    }
    lines += oddDateLines(rt.counts, rt.record);
    if (rt.options.syslog) {
      bool rotated = rt.counts.renamesDone == kRotationRenameCount &&
                     rt.run.currentFailure == 0;
      if (!platform.terminal.writeSystemLog(!rotated, summary)) {
        lines +=
            "velmora-maint: --syslog: no system log listens at "
            "/dev/log, so this summary is not in the journal; start "
            "the system logger, or keep standard error\n";
      }
    }
  }
  if (!lines.empty()) {
    platform.terminal.writeStderr(lines.data(), lines.size());
  }
  return status;
}
