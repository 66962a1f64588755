#include "services/runtime/program.h"

#include "gtest/gtest.h"
#include "platform/fake_platform.h"
#include "services/screen/screen.h"

namespace {

// A runtime over fakes; the key requests are process-wide, so each test
// starts and ends with none waiting.
class StatementCheckTest : public testing::Test {
 protected:
  StatementCheckTest() : rt(fake.platform) { startServices(rt, {}); }
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    gKeyRequests.store(0);
    gKeysPaused.store(false);
  }
  void check() { statementCheck(rt, {1, 7}); }
  /// Posts `requests` at the `nth` sleep of a held run.
  void postAtSleep(int nth, unsigned requests) {
    fake.clock.onSleep = [this, nth, requests] {
      ++sleeps;
      pausedWhileHeld = pausedWhileHeld && gKeysPaused.load();
      if (sleeps == nth) {
        postKeyRequests(requests);
      }
    };
  }

  FakePlatform fake;
  Runtime rt;
  int sleeps = 0;
  bool pausedWhileHeld = true;
};

TEST_F(StatementCheckTest, FirstCheckTakesTheTerminalOnceAndRedrawRetakesIt) {
  check();
  check();
  EXPECT_EQ(fake.terminal.rawModeEntered, 1);

  postKeyRequests(kRedrawRequest);
  check();
  EXPECT_EQ(fake.terminal.rawModeEntered, 2);
  EXPECT_EQ(gKeyRequests.load(), 0u);
}

TEST_F(StatementCheckTest, DrawTickShowsTheLastPrintOfABurst) {
  fake.terminal.console = true;
  fake.terminal.stdoutTerminal = true;
  rt.screen.redirected = false;
  check();
  printText(rt, "first");
  printText(rt, "LAST");  // within the throttle interval: not drawn yet
  ASSERT_EQ(fake.terminal.consoleBytes.find("LAST"), std::string::npos);

  fake.clock.monotonic += 1000;
  postKeyRequests(kDrawRequest);
  check();

  EXPECT_NE(fake.terminal.consoleBytes.find("LAST"), std::string::npos);
}

TEST_F(StatementCheckTest, PauseHoldsTheRunUntilTheNextPauseRequest) {
  check();
  postAtSleep(5, kPauseRequest);
  postKeyRequests(kPauseRequest);

  check();

  EXPECT_EQ(sleeps, 5);
  EXPECT_TRUE(pausedWhileHeld) << "the keyboard handler saw the pause";
  EXPECT_FALSE(rt.run.paused);
  EXPECT_FALSE(gKeysPaused.load());
}

TEST_F(StatementCheckTest, BreakDuringAPauseEndsTheRun) {
  check();
  postAtSleep(3, kBreakRequest);
  postKeyRequests(kPauseRequest);

  EXPECT_THROW(check(), BreakEnd);
  EXPECT_EQ(sleeps, 3);
  EXPECT_FALSE(rt.run.paused);
  EXPECT_FALSE(gKeysPaused.load());
}

TEST_F(StatementCheckTest, BreakEndsTheRunOnceAndIsThenForgotten) {
  check();
  postKeyRequests(kBreakRequest);
  EXPECT_THROW(check(), BreakEnd);
  EXPECT_NO_THROW(check());
}

TEST_F(StatementCheckTest, EchoRequestTogglesThePrinterEcho) {
  check();
  postKeyRequests(kEchoRequest);
  check();
  EXPECT_TRUE(rt.screen.printerEcho);

  // Echo while paused also ends the pause, as the handler posts both.
  postKeyRequests(kPauseRequest);
  postAtSleep(2, kEchoRequest | kPauseRequest);
  check();
  EXPECT_FALSE(rt.screen.printerEcho);
  EXPECT_FALSE(rt.run.paused);
}

TEST_F(StatementCheckTest, WithoutAPrinterTheEchoStaysOffAndAPauseStillEnds) {
  fake.printer.connected = false;
  check();
  postKeyRequests(kEchoRequest);
  check();
  EXPECT_FALSE(rt.screen.printerEcho);

  postKeyRequests(kPauseRequest);
  postAtSleep(2, kEchoRequest | kPauseRequest);
  check();
  EXPECT_FALSE(rt.screen.printerEcho);
  EXPECT_FALSE(rt.run.paused);
}

}  // namespace
