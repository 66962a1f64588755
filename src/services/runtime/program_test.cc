/*
 * Exercises the statement check, the end prompt, the summary line and the lines for standard error
 * over a fake platform. The fixture's tests post key requests straight into a runtime and use the
 * fake clock's sleep to act while the run is held. Tests of whole runs hand programStart a short
 * lambda as the logic, then read what the fake terminal gathered. The wording of the summary is
 * tested apart, by calling summaryLine with counts and states made by hand.
 */
#include "services/runtime/program.h"

#include "gtest/gtest.h"
#include "services/screen/screen.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

// A runtime over fakes.
class StatementCheckTest : public testing::Test {
 protected:
  // Start-up leaves the keys uninstalled, so the first check of a test goes into takeKeyRequests
  // even with nothing posted. Most tests therefore call check() once before they post anything.
  StatementCheckTest() : rt(fake.platform) { startServices(rt, {}); }
  // The position only fills rt.position; no test of this fixture looks at it.
  void check() { statementCheck(rt, {1, 7}); }
  /// Posts `requests` at the `nth` sleep of a held run.
  void postAtSleep(int nth, unsigned requests) {
    // A held run sleeps once per turn of its loop, and the fake clock calls this hook each time.
    // Posting from inside it is how a test on a single thread can release a run whose check() has
    // not returned; without a request that ends the pause the loop would go on forever.
    fake.clock.onSleep = [this, nth, requests] {
      ++sleeps;
      pausedWhileHeld = pausedWhileHeld && rt.run.paused;
      if (sleeps == nth) {
        postKeyRequests(rt.keys, requests);
      }
    };
  }

  // Its own directory: every run locks the one it works in.
  ScopedTempDir dir;
  // Declared before `rt`, which is built over its platform: members are built in this order and
  // destroyed in reverse, so the fake outlives the runtime.
  FakePlatform fake;
  Runtime rt;
  // Counts from the start of the test, across checks, so `nth` in postAtSleep is not relative to
  // the latest check.
  int sleeps = 0;
  // Starts true and can only turn false, so a single sleep without the pause set is remembered. It
  // also stays true when there was no sleep, so it means something only beside a check of
  // `sleeps`.
  bool pausedWhileHeld = true;
};

TEST_F(StatementCheckTest, FirstCheckTakesTheTerminalOnceAndRedrawRetakesIt) {
  check();
  // Nothing is waiting and the keys are installed by now, so statementCheck returns without
  // calling takeKeyRequests.
  check();
  EXPECT_EQ(fake.terminal.rawModeEntered, 1);

  // A redraw request enters raw mode whatever keysInstalled says, because the terminal went back
  // to its own settings while the program was stopped.
  postKeyRequests(rt.keys, kRedrawRequest);
  check();
  EXPECT_EQ(fake.terminal.rawModeEntered, 2);
  EXPECT_FALSE(keysWaiting(rt.keys));
}

TEST_F(StatementCheckTest, DrawTickShowsTheLastPrintOfABurst) {
  fake.terminal.console = true;
  fake.terminal.stdoutTerminal = true;
  // startServices read the terminal's state in the fixture's constructor, before the two lines
  // above changed the fake, so the flag has to be cleared by hand.
  rt.screen.redirected = false;
  check();
  printText(rt, "first");
  printText(rt, "LAST");  // within the throttle interval: not drawn yet
  // An ASSERT, because if the text were already drawn the last expectation would hold without the
  // draw request doing anything.
  ASSERT_EQ(fake.terminal.consoleBytes.find("LAST"), std::string::npos);

  // Moves the fake time on past the throttle interval; no real time passes in the test.
  fake.clock.monotonic += 1000;
  postKeyRequests(rt.keys, kDrawRequest);
  check();

  EXPECT_NE(fake.terminal.consoleBytes.find("LAST"), std::string::npos);
}

TEST_F(StatementCheckTest, PauseHoldsTheRunUntilTheNextPauseRequest) {
  check();
  // The hook has to be in place before the check, which does not return until the pause is over.
  postAtSleep(5, kPauseRequest);
  postKeyRequests(rt.keys, kPauseRequest);

  check();

  // The pause is taken before the first sleep and the fifth sleep posts its end. The next turn
  // takes that request and leaves the loop before it sleeps again, so the count is exactly five.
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
  // Only one pause request was posted, so it is the break that cleared the flag.
  EXPECT_FALSE(rt.run.paused);
}

TEST_F(StatementCheckTest, BreakEndsTheRunOnceAndIsThenForgotten) {
  check();
  postKeyRequests(rt.keys, kBreakRequest);
  EXPECT_EQ(failureOf([&] { check(); }), kBreakCode);
  // The request was taken and breakFlag cleared before the failure was raised, so nothing is left
  // to raise it again. The steps that follow a break rely on this.
  EXPECT_NO_THROW(check());
}

TEST_F(StatementCheckTest, EchoRequestTogglesThePrinterEcho) {
  check();
  postKeyRequests(rt.keys, kEchoRequest);
  check();
  EXPECT_TRUE(rt.screen.printerEcho);

  // Echo while paused also ends the pause, as the handler posts both.
  postKeyRequests(rt.keys, kPauseRequest);
  // Both bits arrive in one take: the echo goes from on to off, and the same turn of the loop ends
  // the pause.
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
  // "\x03" is Ctrl-C. discardKeys empties the buffer but posts the requests it took again, so for
  // "x\x03y" both letters go while the break stays pending, and waitForKey returns before it asks
  // the terminal. For "x" nothing is left, and the terminal is asked once.
  const Case kCases[] = {{"", 1}, {"x", 1}, {"\x03", 0}, {"x\x03y", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    // Its own directory: every run locks the one it works in.
    ScopedTempDir dir;
    FakePlatform fake;
    // The prompt is skipped when either standard stream is redirected, so both must be terminals.
    fake.terminal.stdoutTerminal = true;
    fake.terminal.stdinTerminal = true;
    int status = programStart(fake.platform, {}, {}, [&](Runtime&) {
      // Typed inside the logic, which then fails without a statement check, so a break is still
      // pending when the end prompt comes.
      fake.keyboard.type(c.typed);
      raiseFailure(53);
    });
    // A break that ends the wait leaves the failure's own status in place; it does not become 130.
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
  // The request is taken although there is no printer to echo to, and printerEcho keeps its value.
  postKeyRequests(rt.keys, kEchoRequest);
  check();
  EXPECT_FALSE(rt.screen.printerEcho);

  postKeyRequests(rt.keys, kPauseRequest);
  // The pause bit is handled apart from the printer test, so the missing printer must not keep the
  // run held.
  postAtSleep(2, kEchoRequest | kPauseRequest);
  check();
  EXPECT_FALSE(rt.screen.printerEcho);
  EXPECT_FALSE(rt.run.paused);
}

TEST(SummaryLineTest, CountsAndWhatBecameOfTheRotation) {
  struct Case {
    const char* what;
    RunCounts counts;
    RunState state;
    const char* line;
  };
  // Gives a state that differs from the default only in its current failure.
  auto failed = [](FailureCode code) {
    RunState state;
    state.currentFailure = code;
    return state;
  };
  RunState heldBack;
  heldBack.rotationHeldBack = true;
  // Takes the state by value, so `heldBack` can serve both the plain row and the preview row
  // unchanged.
  auto previewed = [](RunState state) {
    state.preview = true;
    return state;
  };
  // The counts are filled by position: a flag, users read, kept and dropped, score lines carried,
  // renames done. The last one picks the outcome: 0 is not rotated, 3 is incomplete, and 4, the
  // full number, is rotated even when a failure came later. The members left out stay at their
  // defaults, so no row shows the spared or odd-date parts.
  const Case kCases[] = {
      {"rotated",
       {true, 3, 2, 1, 5, 4},
       {},
       "3 users read, 2 kept, 1 dropped, 5 score lines carried; rotated"},
      {"one of each",
       {true, 1, 1, 0, 1, 4},
       {},
       "1 user read, 1 kept, 0 dropped, 1 score line carried; rotated"},
      {"a failure before the renames",
       {true, 2, 1, 0, 1, 0},
       failed(13),
       "2 users read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 13: Type mismatch)"},
      {"a failure among the renames",
       {true, 2, 0, 2, 0, 3},
       failed(53),
       "2 users read, 0 kept, 2 dropped, 0 score lines carried; rotation "
       "incomplete (failure 53: File not found)"},
      {"a failure after the renames",
       {true, 1, 1, 0, 0, 4},
       failed(75),
       "1 user read, 1 kept, 0 dropped, 0 score lines carried; rotated (then "
       "failure 75: Path/File access error)"},
      {"held back",
       {true, 3, 1, 2, 0, 0},
       heldBack,
       "3 users read, 1 kept, 2 dropped, 0 score lines carried; not rotated "
       "(--max-drop)"},
      {"a break",
       {true, 1, 0, 1, 0, 0},
       failed(kBreakCode),
       "1 user read, 0 kept, 1 dropped, 0 score lines carried; not rotated "
       "(break)"},
      // A preview's line must never read as a purge done.
      {"a preview that would rotate",
       {true, 3, 2, 1, 5, 4},
       previewed({}),
       "3 users read, 2 kept, 1 dropped, 5 score lines carried; would rotate "
       "(dry run)"},
      {"a preview that would fail before the renames",
       {true, 2, 1, 0, 1, 0},
       previewed(failed(58)),
       "2 users read, 1 kept, 0 dropped, 1 score line carried; would not "
       "rotate (failure 58: File already exists) (dry run)"},
      {"a preview that would fail among the renames",
       {true, 2, 0, 2, 0, 3},
       previewed(failed(53)),
       "2 users read, 0 kept, 2 dropped, 0 score lines carried; would leave "
       "the rotation incomplete (failure 53: File not found) (dry run)"},
      {"a preview that would fail after the renames",
       {true, 1, 1, 0, 0, 4},
       previewed(failed(74)),
       "1 user read, 1 kept, 0 dropped, 0 score lines carried; would rotate "
       "(then failure 74: Rename across disks) (dry run)"},
      {"a preview held back",
       {true, 3, 1, 2, 0, 0},
       previewed(heldBack),
       "3 users read, 1 kept, 2 dropped, 0 score lines carried; would not "
       "rotate (--max-drop) (dry run)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(summaryLine(c.counts, c.state), c.line);
  }
}

// On the console too: the end leaves the cursor below the frame.
TEST(SummaryLineTest, GoesToStandardErrorAndToTheLogAsAsked) {
  struct Case {
    const char* what;
    // Becomes rt.counts.userFileOpened, without which programStart writes no summary to either
    // place.
    bool userFile;
    bool stderrConsole;
    bool syslog;
    bool inStderr;
    // The expected calls to the system log, each with its warning flag and the summary without the
    // program's name.
    std::vector<std::pair<bool, std::string>> log;
    bool redirected = false;  ///< standard output: the console only cleared
  };
  // The logic below sets nothing but the flag before it fails, so each count is zero.
  const std::string kNoFile =
      "0 users read, 0 kept, 0 dropped, 0 score lines carried; not rotated "
      "(failure 62: Input past end of file)";
  // The first row asks for the log and still expects it empty, because the log is written only
  // when there is a summary.
  const Case kCases[] = {
      {"no user file: nothing read, no summary", false, false, true, false, {}},
      {"standard error elsewhere", true, false, false, true, {}},
      {"standard error on the console the frame is drawn on",
       true,
       true,
       false,
       true,
       {}},
      {"standard error on the console, standard output redirected: the "
       "console was only cleared",
       true,
       true,
       false,
       true,
       {},
       true},
      {"to the log, as a warning for a run that did not rotate",
       true,
       true,
       true,
       true,
       {{true, kNoFile}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Its own directory: every run locks the one it works in.
    ScopedTempDir dir;
    FakePlatform fake;
    fake.terminal.stderrConsole = c.stderrConsole;
    // Standard output counts as a terminal only when the console is in use and the row does not
    // redirect it.
    fake.terminal.stdoutTerminal = c.stderrConsole && !c.redirected;
    RunOptions options;
    options.syslog = c.syslog;
    // As a run that found an empty user file.
    programStart(
        fake.platform, {}, {},
        [&](Runtime& rt) {
          rt.counts.userFileOpened = c.userFile;
          raiseFailure(62);
        },
        options);
    // Searched for, not compared as a whole: the failure has no line of its own, so its cause is
    // written ahead of the summary.
    EXPECT_EQ(fake.terminal.stderrBytes.find("velmora-maint: " + kNoFile +
                                             "\n") != std::string::npos,
              c.inStderr)
        << fake.terminal.stderrBytes;
    EXPECT_EQ(fake.terminal.systemLog, c.log);
  }
}

// A failure without a line of its own says where the record loop was,
// the user's name shown as the screen would not: bytes that a terminal
// would act on escaped.
TEST(UnsaidFailureTest, NamesTheRecordAndItsUserEscaped) {
  struct Case {
    FailureCode code;
    std::string name;
    const char* line;
  };
  // 7 has advice of its own, while 11 takes the general form with message and number. A backslash
  // in the name is doubled, so that it cannot be mistaken for the start of an escape such as \x9b.
  const Case kCases[] = {
      {7, "Max\x1b[2J",
       "velmora-maint: out of memory at record 2 ('Max\\x1b[2J'); give the "
       "run more memory (ulimit -v, MemoryMax= of a service) and run again\n"},
      {11, "a\\b\x9b",
       "velmora-maint: Division by zero (failure 11) at record 2 "
       "('a\\\\b\\x9b'); see the exit statuses in the README\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // Its own directory: every run locks the one it works in.
    ScopedTempDir dir;
    FakePlatform fake;
    programStart(
        fake.platform, {}, {},
        [&](Runtime& rt) {
          // The 2 is the record the message names. No channel is open in this run, so no file name
          // follows it.
          rt.reading = ReadingPlace{1, 2, 3, c.name};
          raiseFailure(c.code);
        },
        RunOptions{});
    // The whole output can be compared because userFileOpened stays unset, which keeps the summary
    // out.
    EXPECT_EQ(fake.terminal.stderrBytes, c.line);
  }
}

TEST(SummaryLineTest, ASystemLogThatDoesNotListenIsSaidOnStandardErrorOnce) {
  const std::string kNotLogged =
      "velmora-maint: --syslog: no system log listens at /dev/log, so this "
      "summary is not in the journal; start the system logger, or keep "
      "standard error\n";
  for (bool listens : {true, false}) {
    SCOPED_TRACE(listens ? "a logger listens" : "no logger");
    // Its own directory: every run locks the one it works in.
    ScopedTempDir dir;
    FakePlatform fake;
    fake.terminal.systemLogListens = listens;
    RunOptions options;
    options.syslog = true;
    programStart(
        fake.platform, {}, {},
        [&](Runtime& rt) { rt.counts.userFileOpened = true; }, options);
    // Holds for both turns: the fake notes the attempt even when it reports that nothing listens.
    EXPECT_EQ(fake.terminal.systemLog.size(), 1u) << "tried once";
    const std::string& errors = fake.terminal.stderrBytes;
    std::size_t at = errors.find(kNotLogged);
    EXPECT_EQ(at != std::string::npos, !listens) << errors;
    if (at != std::string::npos) {
      // Starting one character later skips the copy already found, so only a second one would
      // match.
      EXPECT_EQ(errors.find(kNotLogged, at + 1), std::string::npos);
      // The line found ends exactly where the output ends, so nothing is written after it.
      EXPECT_EQ(at + kNotLogged.size(), errors.size())
          << "after the summary it speaks of";
    }
  }
}

}  // namespace
