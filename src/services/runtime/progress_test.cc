#include "services/runtime/progress.h"

#include "gtest/gtest.h"
#include "services/runtime/program.h"
#include "testing/fake_platform.h"

namespace {

ProgressState atUser(std::uint64_t offset, std::uint64_t size) {
  ProgressState p;
  p.shown = true;
  p.size = size;
  p.offset = offset;
  return p;
}

RunCounts usersRead(std::uint64_t read, std::uint64_t kept = 0) {
  RunCounts counts;
  counts.usersRead = read;
  counts.usersKept = kept;
  return counts;
}

TEST(ProgressTextTest, UsersPercentRateAndTimeLeft) {
  struct Case {
    std::uint64_t users, offset, size;
    std::int64_t elapsedMs;
    const char* text;
  };
  const Case kCases[] = {
      {1, 150, 1500, 0, "velmora-maint: 1 user read, 10% of the user file"},
      {256, 0, 0, 5, "velmora-maint: 256 users read, 100% of the user file"},
      // Too early for a rate that means anything.
      {256, 1000, 100000, 999,
       "velmora-maint: 256 users read, 1% of the user file"},
      {1234567, 500, 1000, 2000,
       "velmora-maint: 1,234,567 users read, 50% of the user file, 617,283 "
       "users/s, 2 s left"},
      {1000, 100, 10000, 1000,
       "velmora-maint: 1,000 users read, 1% of the user file, 1,000 users/s, "
       "1 min 39 s left"},
      {1000, 10000, 10000, 4000,
       "velmora-maint: 1,000 users read, 100% of the user file, 250 users/s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(progressText(atUser(c.offset, c.size), usersRead(c.users),
                           c.elapsedMs, 0),
              c.text);
  }
}

// Within one column less than the terminal's width: the rate goes first,
// then the count, then the words after the share, then the time left; what
// still does not fit is cut.
TEST(ProgressTextTest, FitsTheTerminal) {
  struct Case {
    int columns;
    const char* text;
  };
  const Case kCases[] = {
      {0,
       "velmora-maint: 2,294,784 users read, 22% of the user file, 2,294,784 "
       "users/s, 4 s left"},
      {120,
       "velmora-maint: 2,294,784 users read, 22% of the user file, 2,294,784 "
       "users/s, 4 s left"},
      {87,
       "velmora-maint: 2,294,784 users read, 22% of the user file, 2,294,784 "
       "users/s, 4 s left"},
      {86,
       "velmora-maint: 2,294,784 users read, 22% of the user file, 4 s left"},
      {80,
       "velmora-maint: 2,294,784 users read, 22% of the user file, 4 s left"},
      {60, "velmora-maint: 22% of the user file, 4 s left"},
      {40, "velmora-maint: 22%, 4 s left"},
      {20, "velmora-maint: 22%"},
      {10, "velmora-m"},
      {1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.columns);
    // A fifth of the file in a second: four seconds to go.
    EXPECT_EQ(
        progressText(atUser(22, 100), usersRead(2294784), 1000, c.columns),
        c.text);
  }
}

// Lines of a score file joined after the last user count in the time left
// from the start, each byte as three of the user file; after the last user the
// line tells the step under way, with the count the summary gives.
TEST(ProgressTextTest, StepsAfterTheUsers) {
  struct Case {
    const char* what;
    ProgressPhase phase;
    std::uint64_t joinedScoreBytes, scoresWritten;
    std::int64_t nowMs;
    int columns;
    const char* text;
  };
  // 1,000 bytes of users read in 1 s, half of them kept; the users end at
  // 2 s, the first 50 bytes of scores come at 3 s.
  const Case kCases[] = {
      {"halfway, nothing joined after", ProgressPhase::users, 0, 0, 1000, 0,
       "velmora-maint: 500 users read, 50% of the user file, 500 users/s, 1 s "
       "left"},
      {"halfway, 2,000 bytes of scores to join: 1,000 to write, each byte "
       "three of the users'",
       ProgressPhase::users, 2000, 0, 1000, 0,
       "velmora-maint: 500 users read, 50% of the user file, 500 users/s, 7 s "
       "left"},
      {"the join begun, nothing written: the guess made while reading",
       ProgressPhase::scores, 2000, 0, 3000, 0,
       "velmora-maint: 500 users read; writing the new scores, 5 s left"},
      {"the guess run out: no time told", ProgressPhase::scores, 2000, 0, 9000,
       0, "velmora-maint: 500 users read; writing the new scores"},
      {"a first piece just written: still the guess", ProgressPhase::scores,
       2000, 50, 3100, 0,
       "velmora-maint: 500 users read; writing the new scores, 5 s left"},
      {"200 bytes a second since the first piece", ProgressPhase::scores, 2000,
       250, 4000, 0,
       "velmora-maint: 500 users read; writing the new scores, 4 s left"},
      {"all written", ProgressPhase::scores, 2000, 1000, 9000, 0,
       "velmora-maint: 500 users read; writing the new scores"},
      {"narrow: the step and the time first", ProgressPhase::scores, 2000, 250,
       4000, 50, "velmora-maint: writing the new scores, 4 s left"},
      {"narrower: short words", ProgressPhase::scores, 2000, 250, 4000, 40,
       "velmora-maint: writing scores, 4 s left"},
      {"syncing", ProgressPhase::disk, 2000, 1000, 9000, 0,
       "velmora-maint: 500 users read; syncing the new files"},
      {"syncing, narrow", ProgressPhase::disk, 2000, 1000, 9000, 30,
       "velmora-maint: syncing"},
      {"rotating", ProgressPhase::rotation, 0, 0, 9000, 0,
       "velmora-maint: 500 users read; rotating the files"},
      {"archiving", ProgressPhase::archive, 0, 0, 9000, 0,
       "velmora-maint: 500 users read; archiving this run"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ProgressState p = atUser(500, 1000);
    p.phase = c.phase;
    p.scoreBytes = c.joinedScoreBytes;
    p.scoresJoined = true;
    p.scoresWritten = c.scoresWritten;
    p.firstScoresMs = 3000;
    p.firstScores = 50;
    if (c.phase != ProgressPhase::users) {
      p.offset = 1000;
      p.usersEndMs = 2000;
    }
    EXPECT_EQ(progressText(p, usersRead(500, 250), c.nowMs, c.columns), c.text);
  }
}

// Score lines written beside the users may end after them: once they have
// a pace of their own, the time left is the longer of the two.
TEST(ProgressTextTest, ScoresWrittenBesideTheUsers) {
  struct Case {
    const char* what;
    ProgressPhase phase;
    std::uint64_t scoresWritten;
    std::int64_t nowMs;
    const char* text;
  };
  // 1,000 bytes of users, half of them read in 1 s and half of those kept:
  // 1,000 of the 2,000 bytes of scores to write, the first 50 at 0.2 s.
  const Case kCases[] = {
      {"nothing written yet: the lines after the users, at their pace",
       ProgressPhase::users, 0, 1000,
       "velmora-maint: 500 users read, 50% of the user file, 500 users/s, 3 s "
       "left"},
      {"the writing behind: 750 bytes to go at 250 a second",
       ProgressPhase::users, 250, 1000,
       "velmora-maint: 500 users read, 50% of the user file, 500 users/s, 3 s "
       "left"},
      {"the writing ahead", ProgressPhase::users, 850, 1000,
       "velmora-maint: 500 users read, 50% of the user file, 500 users/s, 1 s "
       "left"},
      {"after the users", ProgressPhase::scores, 700, 3000,
       "velmora-maint: 500 users read; writing the new scores, 2 s left"},
      {"all written", ProgressPhase::scores, 1000, 3000,
       "velmora-maint: 500 users read; writing the new scores"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ProgressState p = atUser(500, 1000);
    p.phase = c.phase;
    p.scoreBytes = 2000;
    p.scoresWritten = c.scoresWritten;
    p.firstScoresMs = 200;
    p.firstScores = 50;
    if (c.phase != ProgressPhase::users) {
      p.offset = 1000;
      p.usersEndMs = 2000;
    }
    EXPECT_EQ(progressText(p, usersRead(500, 250), c.nowMs, 0), c.text);
  }
}

// Only with standard error a terminal, standard output not, and no
// --quiet; drawn at the first look, then no more often than the interval,
// and erased once at the end.
TEST(ProgressTest, ShownOnlyWhereItBelongsAndThrottled) {
  struct Case {
    const char* what;
    bool stderrTerminal, stdoutTerminal, quiet, shown;
  };
  const Case kCases[] = {
      {"by hand, report redirected", true, false, false, true},
      {"--quiet", true, false, true, false},
      {"standard error to a file", false, false, false, false},
      {"the screen drawn on the terminal", true, true, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    fake.terminal.stderrTerminal = c.stderrTerminal;
    fake.terminal.stdoutTerminal = c.stdoutTerminal;
    Runtime rt(fake.platform);
    startServices(rt, {});
    rt.options.quiet = c.quiet;
    startProgress(rt, 1000);
    for (std::uint64_t user = 1; user <= 4 * kProgressUsers; ++user) {
      rt.counts.usersRead = user;
      // A tenth of the interval passes per look at the clock.
      if (user % kProgressUsers == 0) {
        fake.clock.monotonic += kProgressIntervalMs / 10;
      }
      showProgress(rt, user);
    }
    fake.clock.monotonic += kProgressIntervalMs;
    rt.counts.usersRead = 5 * kProgressUsers;
    showProgress(rt, 500);
    endProgress(rt);
    endProgress(rt);
    std::string expected;
    if (c.shown) {
      expected =
          "\r\x1b[Kvelmora-maint: 256 users read, 25% of the user file"
          "\r\x1b[Kvelmora-maint: 1,280 users read, 50% of the user file"
          "\r\x1b[K";
    }
    EXPECT_EQ(fake.terminal.stderrBytes, expected);
    EXPECT_EQ(fake.terminal.stdoutBytes, "");
  }
}

}  // namespace

// The steps after the users show at once, with the count of the last user,
// once a line stands or the run has lasted an interval; a short run shows
// nothing. Each line fits the terminal of the moment.
TEST(ProgressTest, StepsAfterTheUsersShowAtOnceWithinTheWidth) {
  struct Case {
    const char* what;
    std::uint64_t users;
    std::int64_t msBeforeTheSteps;
    const char* expected;
  };
  const Case kCases[] = {
      {"a short run", kProgressUsers - 1, kProgressIntervalMs - 1, ""},
      {"few users, slow to end", kProgressUsers - 1, kProgressIntervalMs,
       "\r\x1b[Kvelmora-maint: 255 users read; syncing the new files"
       "\r\x1b[Kvelmora-maint: rotating the files\r\x1b[K"},
      {"a line drawn", kProgressUsers + 1, 0,
       "\r\x1b[Kvelmora-maint: 256 users read, 25% of the user file"
       "\r\x1b[Kvelmora-maint: 257 users read; syncing the new files"
       "\r\x1b[Kvelmora-maint: writing the new scores\r\x1b[K"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    fake.terminal.stderrTerminal = true;
    Runtime rt(fake.platform);
    startServices(rt, {});
    startProgress(rt, 1024);
    for (std::uint64_t user = 1; user <= c.users; ++user) {
      rt.counts.usersRead = user;
      showProgress(rt, user);
    }
    fake.clock.monotonic += c.msBeforeTheSteps;
    progressPhase(rt, ProgressPhase::disk);
    // Narrower now: the count goes first.
    fake.terminal.stderrWidth = 40;
    progressPhase(rt, c.users > kProgressUsers ? ProgressPhase::scores
                                               : ProgressPhase::rotation);
    endProgress(rt);
    EXPECT_EQ(fake.terminal.stderrBytes, c.expected);
  }
}

// The pace is taken from the first draw: a slow start (the score file read
// at the first user kept) makes no hours left of a run of seconds.
TEST(ProgressTest, PaceFromTheFirstDraw) {
  FakePlatform fake;
  fake.terminal.stderrTerminal = true;
  Runtime rt(fake.platform);
  startServices(rt, {});
  startProgress(rt, 4 * kProgressUsers);
  fake.clock.monotonic += 60000;
  for (std::uint64_t user = 1; user <= 2 * kProgressUsers; ++user) {
    if (user == kProgressUsers + 1) {
      fake.clock.monotonic += 1000;
    }
    rt.counts.usersRead = user;
    showProgress(rt, user);
  }
  EXPECT_EQ(fake.terminal.stderrBytes,
            "\r\x1b[Kvelmora-maint: 256 users read, 25% of the user file"
            "\r\x1b[Kvelmora-maint: 512 users read, 50% of the user file, 256 "
            "users/s, 2 s left");
}
