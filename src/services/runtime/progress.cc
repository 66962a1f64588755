#include "services/runtime/progress.h"

namespace {

// Back to column 1 and the rest of the line cleared, so that a shorter
// line leaves nothing of a longer one.
constexpr char kEraseLine[] = "\r\x1b[K";
constexpr char kName[] = "velmora-maint: ";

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

std::string_view phaseText(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::users:
      break;
    case ProgressPhase::scores:
      return "writing the new scores";
    case ProgressPhase::disk:
      return "syncing the new files";
    case ProgressPhase::rotation:
      return "rotating the files";
    case ProgressPhase::archive:
      return "archiving this run";
  }
  return "";
}

// A piece of the line, with what stands before it unless it comes first.
// The pieces of the highest rank are left out first when the line is too
// wide.
struct Piece {
  std::string_view before;
  std::string text;
  int rank;
};

std::string joined(const std::vector<Piece>& pieces, int most) {
  std::string line = kName;
  bool first = true;
  for (const Piece& piece : pieces) {
    if (piece.rank > most) {
      continue;
    }
    if (!first) {
      line += piece.before;
    }
    line += piece.text;
    first = false;
  }
  return line;
}

// The bytes of the new score file the join is to write: the live file's,
// in the share of the users kept.
long double joinedScoresExpected(const ProgressState& p,
                                 const RunCounts& counts) {
  if (counts.usersRead == 0) {
    return 0;
  }
  return static_cast<long double>(p.joinedScoreBytes) *
         static_cast<long double>(counts.usersKept) /
         static_cast<long double>(counts.usersRead);
}

void writeErr(Runtime& rt, const std::string& text) {
  rt.platform.terminal.writeStderr(text.data(), text.size());
}

void drawAt(Runtime& rt, std::int64_t now) {
  ProgressState& p = rt.progress;
  p.lastMs = now;
  p.drawn = true;
  int columns = rt.platform.terminal.stderrColumns();
  writeErr(rt, kEraseLine + progressText(p, rt.counts, now, columns));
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
  p.offset = offset;
  drawAt(rt, now);
}

void expectJoinedScores(Runtime& rt, std::uint64_t bytes) {
  rt.progress.joinedScoreBytes = bytes;
}

void progressPhase(Runtime& rt, ProgressPhase phase) {
  ProgressState& p = rt.progress;
  if (!p.shown) {
    return;
  }
  std::int64_t now = rt.platform.clock.monotonicMilliseconds();
  if (p.phase == ProgressPhase::users) {
    p.usersEndMs = now;
    p.offset = p.size;
  }
  p.phase = phase;
  if (p.drawn || now - p.startMs >= kProgressIntervalMs) {
    drawAt(rt, now);
  }
}

void drawScoresWritten(Runtime& rt, std::uint64_t bytes) {
  ProgressState& p = rt.progress;
  p.scoresWritten += bytes;
  std::int64_t now = rt.platform.clock.monotonicMilliseconds();
  if (now - p.lastMs >= kProgressIntervalMs) {
    drawAt(rt, now);
  }
}

void endProgress(Runtime& rt) {
  if (rt.progress.drawn) {
    rt.progress.drawn = false;
    writeErr(rt, kEraseLine);
  }
}

std::int64_t progressLeftMs(const ProgressState& p, const RunCounts& counts,
                            std::int64_t nowMs) {
  long double joined = joinedScoresExpected(p, counts) * kJoinedScoreCost;
  if (p.phase == ProgressPhase::users) {
    std::int64_t elapsed = nowMs - p.startMs;
    if (elapsed < kProgressRateAfterMs || p.offset == 0 ||
        (p.offset >= p.size && joined == 0)) {
      return -1;
    }
    // The bytes left, the join's included, at the pace of those read.
    long double bytesLeft =
        static_cast<long double>(p.offset < p.size ? p.size - p.offset : 0) +
        joined;
    return static_cast<std::int64_t>(bytesLeft * elapsed /
                                     static_cast<long double>(p.offset));
  }
  long double expected = joinedScoresExpected(p, counts);
  auto written = static_cast<long double>(p.scoresWritten);
  std::int64_t spent = nowMs - p.usersEndMs;
  if (p.phase != ProgressPhase::scores || expected == 0 ||
      written >= expected) {
    return -1;
  }
  if (written > 0) {
    // At the pace of the bytes written so far.
    return static_cast<std::int64_t>((expected - written) * spent / written);
  }
  // Nothing written yet: the guess the user loop made, for as long as it
  // holds.
  std::int64_t loopMs = p.usersEndMs - p.startMs;
  if (p.size == 0 || loopMs <= 0) {
    return -1;
  }
  auto guess = static_cast<std::int64_t>(joined * loopMs /
                                         static_cast<long double>(p.size));
  return guess > spent ? guess - spent : -1;
}

std::string progressText(const ProgressState& p, const RunCounts& counts,
                         std::int64_t nowMs, int columns) {
  std::vector<Piece> pieces;
  std::uint64_t users = counts.usersRead;
  pieces.push_back(
      {"", withThousands(users) + (users == 1 ? " user read" : " users read"),
       3});
  std::int64_t left = progressLeftMs(p, counts, nowMs);
  std::string leftText =
      left < 0 ? ""
               : durationText(static_cast<std::uint64_t>((left + 500) / 1000)) +
                     " left";
  if (p.phase == ProgressPhase::users) {
    std::uint64_t percent =
        p.size == 0 || p.offset >= p.size ? 100 : p.offset * 100 / p.size;
    pieces.push_back({", ", std::to_string(percent) + "% of the user file", 1});
    // A rate from less than a second is mostly the run's start.
    std::int64_t elapsed = nowMs - p.startMs;
    if (elapsed >= kProgressRateAfterMs && p.offset != 0) {
      pieces.push_back(
          {", ",
           withThousands(users * 1000 / static_cast<std::uint64_t>(elapsed)) +
               " users/s",
           4});
    }
  } else {
    pieces.push_back({"; ", std::string(phaseText(p.phase)), 1});
  }
  if (!leftText.empty()) {
    pieces.push_back({", ", leftText, 2});
  }
  if (columns <= 0) {
    return joined(pieces, 4);
  }
  auto room = static_cast<std::size_t>(columns - 1);
  std::string line;
  for (int most = 4; most >= 1; --most) {
    line = joined(pieces, most);
    if (line.size() <= room) {
      return line;
    }
  }
  line.resize(room);
  return line;
}
