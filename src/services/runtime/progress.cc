#include "services/runtime/progress.h"

#include <algorithm>
#include <utility>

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

// The step's text, and a shorter one for a narrow terminal.
std::pair<std::string_view, std::string_view> phaseText(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::users:
      break;
    case ProgressPhase::scores:
      return {"writing the new scores", "writing scores"};
    case ProgressPhase::disk:
      return {"syncing the new files", "syncing"};
    case ProgressPhase::rotation:
      return {"rotating the files", "rotating"};
    case ProgressPhase::archive:
      return {"archiving this run", "archiving"};
  }
  return {"", ""};
}

// A piece of the line, with what stands before it unless it comes first.
// The pieces of the highest rank are left out first when the line is too
// wide; once only the first two ranks are left, their short forms.
struct Piece {
  std::string_view before;
  std::string text;
  int rank;
  std::string shortText = text;
};

std::string joined(const std::vector<Piece>& pieces, int most, bool brief) {
  std::string line = kName;
  bool first = true;
  for (const Piece& piece : pieces) {
    if (piece.rank > most) {
      continue;
    }
    if (!first) {
      line += piece.before;
    }
    line += brief ? piece.shortText : piece.text;
    first = false;
  }
  return line;
}

// The bytes the new score file will hold: the live file's, in the share of
// the users kept.
long double scoresExpected(const ProgressState& p, const RunCounts& counts) {
  if (counts.usersRead == 0) {
    return 0;
  }
  return static_cast<long double>(p.scoreBytes) *
         static_cast<long double>(counts.usersKept) /
         static_cast<long double>(counts.usersRead);
}

// The time the score lines still take at the pace of those written since
// the first; -1 before there is such a pace.
std::int64_t scoresLeftMs(const ProgressState& p, long double expected,
                          std::int64_t nowMs) {
  std::int64_t writing = nowMs - p.firstScoresMs;
  if (p.scoresWritten <= p.firstScores || writing < kProgressIntervalMs) {
    return -1;
  }
  auto written = static_cast<long double>(p.scoresWritten);
  if (written >= expected) {
    return 0;
  }
  return static_cast<std::int64_t>(
      (expected - written) * writing /
      static_cast<long double>(p.scoresWritten - p.firstScores));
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
  if (!p.drawn) {
    p.paceFromMs = now;
    p.paceFromOffset = offset;
    p.paceFromUsers = rt.counts.usersRead;
  }
  p.offset = offset;
  drawAt(rt, now);
}

void expectScores(Runtime& rt, std::uint64_t bytes, bool joined) {
  rt.progress.scoreBytes = bytes;
  rt.progress.scoresJoined = joined;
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
  std::int64_t now = rt.platform.clock.monotonicMilliseconds();
  if (p.scoresWritten == 0) {
    p.firstScoresMs = now;
    p.firstScores = bytes;
  }
  p.scoresWritten += bytes;
  if (p.phase != ProgressPhase::users &&
      now - p.lastMs >= kProgressIntervalMs) {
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
  long double expected = scoresExpected(p, counts);
  auto written = static_cast<long double>(p.scoresWritten);
  // The score bytes still to write, weighed against those of the user loop.
  long double scoresToCome = (expected > written ? expected - written : 0) *
                             (p.scoresJoined ? kJoinedScoreCost : 1);
  std::int64_t atPace = scoresLeftMs(p, expected, nowMs);
  if (p.phase == ProgressPhase::users) {
    std::int64_t elapsed = nowMs - p.paceFromMs;
    if (elapsed < kProgressRateAfterMs || p.offset <= p.paceFromOffset) {
      return -1;
    }
    long double usersToCome =
        static_cast<long double>(p.offset < p.size ? p.size - p.offset : 0);
    auto left = [&](long double bytes) {
      return static_cast<std::int64_t>(
          bytes * elapsed /
          static_cast<long double>(p.offset - p.paceFromOffset));
    };
    // Lines written beside the users go on at their own pace; the join's,
    // and those not begun, follow the users at the users' pace.
    std::int64_t all = !p.scoresJoined && atPace >= 0
                           ? std::max(left(usersToCome), atPace)
                           : left(usersToCome + scoresToCome);
    return all > 0 || p.offset < p.size ? all : -1;
  }
  if (p.phase != ProgressPhase::scores || expected == 0) {
    return -1;
  }
  if (atPace >= 0) {
    return atPace > 0 ? atPace : -1;
  }
  // Too little written for a pace: the guess the user loop made, for as
  // long as it holds.
  std::int64_t loopMs = p.usersEndMs - p.paceFromMs;
  if (p.size <= p.paceFromOffset || loopMs <= 0) {
    return -1;
  }
  auto guess = static_cast<std::int64_t>(
      scoresToCome * loopMs /
      static_cast<long double>(p.size - p.paceFromOffset));
  std::int64_t spent = nowMs - p.usersEndMs;
  return guess > spent ? guess - spent : -1;
}

std::string progressText(const ProgressState& p, const RunCounts& counts,
                         std::int64_t nowMs, int columns) {
  std::vector<Piece> pieces;
  std::uint64_t users = counts.usersRead;
  pieces.push_back(
      {"", withThousands(users) + (users == 1 ? " user read" : " users read"),
       3});
  // Rounded up: a step under way never has 0 s left.
  std::int64_t left = progressLeftMs(p, counts, nowMs);
  std::string leftText =
      left < 0 ? ""
               : durationText(static_cast<std::uint64_t>((left + 999) / 1000)) +
                     " left";
  if (p.phase == ProgressPhase::users) {
    std::uint64_t percent =
        p.size == 0 || p.offset >= p.size ? 100 : p.offset * 100 / p.size;
    std::string share = std::to_string(percent) + "%";
    pieces.push_back({", ", share + " of the user file", 1, share});
    // A rate from less than a second is mostly the run's start.
    std::int64_t elapsed = nowMs - p.paceFromMs;
    if (elapsed >= kProgressRateAfterMs && p.offset > p.paceFromOffset) {
      pieces.push_back({", ",
                        withThousands((users - p.paceFromUsers) * 1000 /
                                      static_cast<std::uint64_t>(elapsed)) +
                            " users/s",
                        4});
    }
  } else {
    auto [text, shortText] = phaseText(p.phase);
    pieces.push_back({"; ", std::string(text), 1, std::string(shortText)});
  }
  if (!leftText.empty()) {
    pieces.push_back({", ", leftText, 2});
  }
  if (columns <= 0) {
    return joined(pieces, 4, false);
  }
  auto room = static_cast<std::size_t>(columns - 1);
  static constexpr std::pair<int, bool> kTries[] = {
      {4, false}, {3, false}, {2, false}, {2, true}, {1, false}, {1, true}};
  std::string line;
  for (auto [most, brief] : kTries) {
    line = joined(pieces, most, brief);
    if (line.size() <= room) {
      return line;
    }
  }
  line.resize(room);
  return line;
}
