#include "services/runtime/progress.h"

#include "gtest/gtest.h"
#include "services/runtime/program.h"
#include "testing/fake_platform.h"

namespace {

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
    EXPECT_EQ(progressText(c.users, c.offset, c.size, c.elapsedMs), c.text);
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
