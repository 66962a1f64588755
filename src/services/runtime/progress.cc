#include "services/runtime/progress.h"

namespace {

// Back to column 1 and the rest of the line cleared, so that a shorter
// line leaves nothing of a longer one.
constexpr char kEraseLine[] = "\r\x1b[K";

std::string withThousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      text += ',';
    }
    text += digits[i];
  }
  return text;
}

std::string durationText(std::uint64_t seconds) {
  if (seconds < 60) {
    return std::to_string(seconds) + " s";
  }
  std::string secs = std::to_string(seconds % 60);
  return std::to_string(seconds / 60) + " min " +
         (secs.size() < 2 ? "0" + secs : secs) + " s";
}

void writeErr(Runtime& rt, const std::string& text) {
  rt.platform.terminal.writeStderr(text.data(), text.size());
}

}  // namespace

void startProgress(Runtime& rt, std::uint64_t size) {
  Terminal& terminal = rt.platform.terminal;
  rt.progress = ProgressState{};
  if (rt.options.quiet || !rt.screen.redirected ||
      !terminal.stderrIsTerminal()) {
    return;
  }
  rt.progress.shown = true;
  rt.progress.size = size;
  rt.progress.startMs = rt.platform.clock.monotonicMilliseconds();
  rt.progress.nextCheck = kProgressUsers;
}

void drawProgress(Runtime& rt, std::uint64_t offset) {
  ProgressState& p = rt.progress;
  p.nextCheck = rt.counts.usersRead + kProgressUsers;
  std::int64_t now = rt.platform.clock.monotonicMilliseconds();
  if (p.drawn && now - p.lastMs < kProgressIntervalMs) {
    return;
  }
  p.lastMs = now;
  p.drawn = true;
  writeErr(rt, kEraseLine + progressText(rt.counts.usersRead, offset, p.size,
                                         now - p.startMs));
}

void endProgress(Runtime& rt) {
  if (rt.progress.drawn) {
    rt.progress.drawn = false;
    writeErr(rt, kEraseLine);
  }
}

std::string progressText(std::uint64_t users, std::uint64_t offset,
                         std::uint64_t size, std::int64_t elapsedMs) {
  std::uint64_t percent =
      size == 0 ? 100 : (offset >= size ? 100 : offset * 100 / size);
  std::string text = "velmora-maint: " + withThousands(users) +
                     (users == 1 ? " user read, " : " users read, ") +
                     std::to_string(percent) + "% of the user file";
  // A rate from less than a second is mostly the run's start.
  if (elapsedMs < kProgressRateAfterMs || offset == 0) {
    return text;
  }
  auto ms = static_cast<std::uint64_t>(elapsedMs);
  text += ", " + withThousands(users * 1000 / ms) + " users/s";
  if (offset < size) {
    // The bytes left at the pace of the bytes read so far.
    long double left = static_cast<long double>(size - offset) *
                       static_cast<long double>(ms) /
                       static_cast<long double>(offset) / 1000;
    text +=
        ", " + durationText(static_cast<std::uint64_t>(left + 0.5L)) + " left";
  }
  return text;
}
