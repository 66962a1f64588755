#include "maintenance/test_pause.h"

#include "gtest/gtest.h"
#include "maintenance/run.h"
#include "services/runtime/program.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

long hundredthsOfDay(const ClockReading& r) {
  return ((r.hour * 60L + r.minute) * 60L + r.second) * 100L + r.hundredths;
}

// A runtime whose clock moves 7 hundredths at every reading, so a pause
// passes in a few dozen polls without sleeping.
class TestModeTest : public testing::Test {
 protected:
  /// Hundredths of clock time that testModeCheck took.
  long pauseLength(const std::string& commandSource, int startHundredths) {
    FakePlatform fake;
    Runtime rt(fake.platform);
    startServices(rt, {});
    rt.commandSource = commandSource;
    fake.clock.reading = {2026, 12, 31, 10, 59, 58, startHundredths};
    fake.clock.tickHundredths = 7;
    long start = hundredthsOfDay(fake.clock.reading);
    testModeCheck(rt);
    return hundredthsOfDay(fake.clock.reading) - start;
  }
};

TEST_F(TestModeTest, OnlyTheWholeWordTestPauses) {
  struct TailCase {
    const char* source;
    bool pauses;
  };
  const TailCase kCases[] = {
      {"TEST", true},    {"test", true},     {"Test", true},
      {"  tEsT", true},  {"", false},        {"TEST2", false},
      {"TEST X", false}, {"TESTING", false}, {"TEST ", false},
      {"\tTEST", false}, {"TES", false},     {"XTEST", false},
  };
  for (const TailCase& c : kCases) {
    SCOPED_TRACE(std::string("command tail \"") + c.source + "\"");
    // The choice of the record loop reads the same word without the text
    // space.
    FakePlatform fake;
    Runtime rt(fake.platform);
    rt.commandSource = c.source;
    EXPECT_EQ(testModeAsked(rt), c.pauses);
    long length = pauseLength(c.source, 30);
    if (c.pauses) {
      EXPECT_GE(length, 200);
      EXPECT_LE(length, 300);
    } else {
      EXPECT_EQ(length, 0);
    }
  }
}

TEST_F(TestModeTest, PauseCountsThreeChangesOfTheShownSeconds) {
  // The shown seconds change at the half-second marks: started just before
  // one, the first change comes at once and the pause is near two seconds;
  // started just after, it is near three. The clock moves one tick past
  // the last reading.
  struct StartCase {
    int hundredths;
    long atLeast;
    long atMost;
  };
  const StartCase kCases[] = {{45, 200, 220}, {51, 290, 310}};
  for (const StartCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "start at ." << c.hundredths);
    long length = pauseLength("TEST", c.hundredths);
    EXPECT_GE(length, c.atLeast);
    EXPECT_LE(length, c.atMost);
  }
}

TEST_F(TestModeTest, BreakActsDuringThePause) {
  FakePlatform fake;
  Runtime rt(fake.platform);
  startServices(rt, {});
  rt.commandSource = "TEST";
  fake.clock.tickHundredths = 7;
  int sleeps = 0;
  fake.clock.onSleep = [&] {
    if (++sleeps == 4) {
      postKeyRequests(rt.keys, kBreakRequest);
    }
  };
  EXPECT_EQ(failureOf([&] { testModeCheck(rt); }), kBreakCode);
  EXPECT_EQ(sleeps, 4) << "the check after the fourth poll took the break";
}

TEST_F(TestModeTest, PauseFollowsTheLastUserBeforeTheFilesAreRotated) {
  ScopedTempDir dir;
  std::string record = "Anna\r\nann\r\n";
  for (int field = 3; field <= 15; ++field) {
    record += field == 6 ? "12-30-2026\r\n" : "x\r\n";
  }
  dir.write("user.suc", record);
  dir.write("score.suc", "ann,1\r\n");
  FakePlatform fake;
  Runtime rt(fake.platform);
  startServices(rt, {"TEST"});
  fake.clock.reading = {2026, 12, 31, 10, 0, 0, 0};
  fake.clock.tickHundredths = 7;
  bool rotatedDuringPause = false;
  int sleeps = 0;
  fake.clock.onSleep = [&] {
    ++sleeps;
    rotatedDuringPause =
        rotatedDuringPause || dir.exists("user.tcr") || dir.exists("USER.TCR");
  };

  runMaintenance(rt);

  EXPECT_GT(sleeps, 0) << "the one user was followed by a pause";
  EXPECT_FALSE(rotatedDuringPause);
  EXPECT_TRUE(dir.exists("USER.TCR") || dir.exists("user.tcr"));
}

}  // namespace
