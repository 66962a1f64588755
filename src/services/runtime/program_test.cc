#include "services/runtime/program.h"

#include "gtest/gtest.h"
#include "services/screen/screen.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

// A runtime over fakes.
class StatementCheckTest : public testing::Test {
 protected:
  StatementCheckTest() : rt(fake.platform) { startServices(rt, {}); }
  void check() { statementCheck(rt, {1, 7}); }
  /// Posts `requests` at the `nth` sleep of a held run.
  void postAtSleep(int nth, unsigned requests) {
    fake.clock.onSleep = [this, nth, requests] {
      ++sleeps;
      pausedWhileHeld = pausedWhileHeld && rt.run.paused;
      if (sleeps == nth) {
        postKeyRequests(rt.keys, requests);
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

  postKeyRequests(rt.keys, kRedrawRequest);
  check();
  EXPECT_EQ(fake.terminal.rawModeEntered, 2);
  EXPECT_FALSE(keysWaiting(rt.keys));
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
  postKeyRequests(rt.keys, kDrawRequest);
  check();

  EXPECT_NE(fake.terminal.consoleBytes.find("LAST"), std::string::npos);
}

TEST_F(StatementCheckTest, PauseHoldsTheRunUntilTheNextPauseRequest) {
  check();
  postAtSleep(5, kPauseRequest);
  postKeyRequests(rt.keys, kPauseRequest);

  check();

  EXPECT_EQ(sleeps, 5);
  EXPECT_TRUE(pausedWhileHeld) << "the key table saw the pause";
  EXPECT_FALSE(rt.run.paused);
}

TEST_F(StatementCheckTest, BreakDuringAPauseEndsTheRun) {
  check();
  postAtSleep(3, kBreakRequest);
  postKeyRequests(rt.keys, kPauseRequest);

  EXPECT_EQ(failureOf([&] { check(); }), kBreakCode);
  EXPECT_EQ(sleeps, 3);
  EXPECT_FALSE(rt.run.paused);
}

TEST_F(StatementCheckTest, BreakEndsTheRunOnceAndIsThenForgotten) {
  check();
  postKeyRequests(rt.keys, kBreakRequest);
  EXPECT_EQ(failureOf([&] { check(); }), kBreakCode);
  EXPECT_NO_THROW(check());
}

TEST_F(StatementCheckTest, EchoRequestTogglesThePrinterEcho) {
  check();
  postKeyRequests(rt.keys, kEchoRequest);
  check();
  EXPECT_TRUE(rt.screen.printerEcho);

  // Echo while paused also ends the pause, as the handler posts both.
  postKeyRequests(rt.keys, kPauseRequest);
  postAtSleep(2, kEchoRequest | kPauseRequest);
  check();
  EXPECT_FALSE(rt.screen.printerEcho);
  EXPECT_FALSE(rt.run.paused);
}

// The end prompt after a failure: keys typed ahead are dropped, but a break
// typed ahead still ends the wait at once, as it would have ended the run.
TEST(EndPromptTest, KeysTypedAheadAreDroppedButABreakEndsTheWait) {
  struct Case {
    const char* typed;
    int waits;  ///< keys the terminal was asked to wait for
  };
  const Case kCases[] = {{"", 1}, {"x", 1}, {"\x03", 0}, {"x\x03y", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    FakePlatform fake;
    fake.terminal.stdoutTerminal = true;
    fake.terminal.stdinTerminal = true;
    int status = programStart(fake.platform, {}, {}, [&](Runtime&) {
      fake.keyboard.type(c.typed);
      raiseFailure(53);
    });
    EXPECT_EQ(status, 53);
    EXPECT_EQ(fake.terminal.keysAwaited, c.waits);
    EXPECT_NE(fake.terminal.stdoutBytes.find(catalogueText(0x8007)),
              std::string::npos)
        << "the prompt was shown";
  }
}

TEST_F(StatementCheckTest, WithoutAPrinterTheEchoStaysOffAndAPauseStillEnds) {
  fake.printer.connected = false;
  check();
  postKeyRequests(rt.keys, kEchoRequest);
  check();
  EXPECT_FALSE(rt.screen.printerEcho);

  postKeyRequests(rt.keys, kPauseRequest);
  postAtSleep(2, kEchoRequest | kPauseRequest);
  check();
  EXPECT_FALSE(rt.screen.printerEcho);
  EXPECT_FALSE(rt.run.paused);
}

}  // namespace
