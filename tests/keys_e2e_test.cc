// Keys on a real terminal: break, pause and printer echo, the end prompt,
// and the terminal given back on every end and on a stop from outside.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/pty.h"

namespace {

// Runs the binary on a pseudo-terminal, types control keys at it or sends it signals, and compares
// exit status, screen text, terminal settings and stored files with what is expected. KeysTest
// writes two recent users before a test starts; most of its tests wait for Anna's report line and
// act in the pause behind it, so that the run is caught between its two users. The settings read
// before the session opens are the yardstick for a terminal given back. The end prompt has a test
// of its own, on a directory without a user file.
constexpr char kBreak[] = "\x03";
// A control key sends its letter's code minus 0x40: S is 0x53, so Ctrl-S arrives as 0x13, and P,
// 0x50, as 0x10.
constexpr char kPause[] = "\x13";
constexpr char kEcho[] = "\x10";
const std::string kPrompt = "Hit any key to return to system";

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

/// The bytes stored under `name` in any letter case; "" when missing.
std::string stored(const TestDirectory& dir, const std::string& name) {
  // An empty file and a missing one both give "". Where two names differ only in case, the first
  // in the snapshot's order is taken.
  for (const auto& [stored_name, bytes] : dir.snapshot()) {
    if (upper(stored_name) == upper(name)) {
      return bytes;
    }
  }
  return "";
}

/// Polls `done` while reading the terminal; false when time ran out.
bool waitUntil(PtySession& session, const std::function<bool()>& done,
               int timeoutMs = 10000) {
  // Time is counted in slices of 20 ms, 500 of them by default. Reading the terminal between
  // checks keeps the child from blocking on a full terminal buffer.
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (done()) {
      return true;
    }
    session.drain(20);
  }
  return done();
}

// Takes the state letter from the process's stat line, or '?' when the line is missing or too
// short.
char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')' is
  // the one to count from: in "12 (a) b) T 1" the letter two places on is T.
  std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?'
                                                            : stat[end + 2];
}

// Two recent users in test mode: after the first one's score line is
// written, the run sits in a pause of two to three seconds, long enough to
// type at it.
class KeysTest : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("user.suc", kUsers);
    dir.write("score.suc", kScores);
  }
  // The new files have no name while the run writes them: the report line
  // on the screen says the first user is being done, and the pause after it
  // lasts seconds.
  bool waitForFirstUser(PtySession& session) {
    if (!session.waitFor("Anna was printed.")) {
      return false;
    }
    // The report line can reach the screen before Anna's score line is written; this wait lets the
    // run settle into its pause.
    usleep(200000);
    return true;
  }
  // Both users are recent, so the new files hold the same bytes as the backups; stored() finds
  // them whichever case the run gave the names.
  void expectRotated() {
    EXPECT_EQ(stored(dir, "user.suc"), kUsers);
    EXPECT_EQ(stored(dir, "user.tcr"), kUsers);
    EXPECT_EQ(stored(dir, "score.suc"), kScores);
    EXPECT_EQ(stored(dir, "score.tcr"), kScores);
  }

  // Members are initialised in the order declared: kUsers is built from kAnna, and kInitial is
  // read before a test opens its session.
  const std::string kAnna = userRecord("Anna", "ann", dateDaysAgo(0));
  const std::string kUsers = kAnna + userRecord("Bob", "bob", dateDaysAgo(1));
  const std::string kScores = "ann,1\r\nbob,2\r\n";
  const std::string kInitial = PtySession::initialSettings();
  TestDirectory dir;
};

TEST_F(KeysTest, BreakEndsTheRunWithTheReportAndThePromptAndRenamesNothing) {
  PtySession session(dir.path(), {"test"});
  ASSERT_TRUE(waitForFirstUser(session));

  session.send(kBreak);
  ASSERT_TRUE(session.waitFor(kPrompt));
  std::size_t report = session.output().find("*Break*");
  ASSERT_NE(report, std::string::npos);
  EXPECT_LT(report, session.output().find("\r\n" + kPrompt));
  // Keys typed during the brief pause before the wait are discarded.
  usleep(400000);
  session.send("x");

  // 130 is 128 + 2, the shell's way to report an end by SIGINT.
  EXPECT_EQ(session.waitExit(), 130);
  EXPECT_EQ(session.settings(), kInitial);
  auto files = dir.snapshot();
  EXPECT_EQ(files.size(), 4u) << "the live files and the new ones";
  EXPECT_EQ(stored(dir, "user.suc"), kUsers);
  EXPECT_EQ(stored(dir, "score.suc"), kScores);
  EXPECT_EQ(stored(dir, "user.vlm"), kAnna) << "waiting bytes were written";
  EXPECT_EQ(stored(dir, "score.vlm"), "ann,1\r\n");
}

TEST_F(KeysTest, QuitSignalIsABreakAndGivesTheTerminalBack) {
  PtySession session(dir.path(), {"test"});
  ASSERT_TRUE(waitForFirstUser(session));
  ASSERT_NE(session.settings(), kInitial) << "raw mode during the run";

  ASSERT_EQ(kill(session.pid(), SIGQUIT), 0);
  ASSERT_TRUE(session.waitFor(kPrompt));
  std::size_t report = session.output().find("*Break*");
  ASSERT_NE(report, std::string::npos);
  usleep(400000);
  session.send("x");

  // SIGQUIT is signal 3, yet the status is the break's 130 and not 131.
  EXPECT_EQ(session.waitExit(), 130);
  EXPECT_EQ(session.settings(), kInitial);
  EXPECT_NE(session.output().find("\x1b[?25h", report), std::string::npos)
      << "the cursor is shown again";
  EXPECT_EQ(stored(dir, "user.suc"), kUsers) << "nothing renamed";
  EXPECT_EQ(stored(dir, "user.vlm"), kAnna);
}

TEST_F(KeysTest, PauseHoldsTheRunALetterResumesItAndEchoCopiesPrintedText) {
  const std::string printer = dir.path() + "/printer.out";
  dir.write("printer.out", "");
  PtySession session(dir.path(), {"TEST"}, 25, 80,
                     {"VELMORA_PRINTER=" + printer});
  ASSERT_TRUE(waitForFirstUser(session));

  session.send(kEcho);
  // Echo is switched on before the hold but after Anna's line was printed, so the printer file
  // stays empty until Bob's line.
  session.send(kPause);
  // Unheld, the rest of Anna's pause would be over and Bob carried over.
  session.drain(4000);
  EXPECT_EQ(session.output().find("Bob was printed."), std::string::npos)
      << "the run went on";
  EXPECT_EQ(stored(dir, "printer.out"), "");

  session.send("a");
  EXPECT_EQ(session.waitExit(), 0);
  EXPECT_EQ(session.output().find(kPrompt), std::string::npos);
  EXPECT_EQ(session.settings(), kInitial);
  EXPECT_EQ(stored(dir, "printer.out"), "Bob was printed.\r\n");
  expectRotated();
}

TEST_F(KeysTest, EchoWithoutAPrinterDoesNothingAndTheRunEndsNormally) {
  if (access("/dev/lp0", F_OK) == 0) {
    GTEST_SKIP() << "this machine has a printer at /dev/lp0";
  }
  // The child inherits this process's environment, so the variable must go before the session
  // starts.
  unsetenv("VELMORA_PRINTER");
  PtySession session(dir.path(), {"TEST"});
  ASSERT_TRUE(waitForFirstUser(session));

  session.send(kEcho);

  EXPECT_EQ(session.waitExit(), 0) << "no 57 at Bob's line";
  EXPECT_EQ(session.output().find(kPrompt), std::string::npos);
  // The last move to row 25, column 1 marks where the frame is left; the summary must follow it.
  std::size_t below = session.output().rfind("\x1b[25;1H\r");
  ASSERT_NE(below, std::string::npos);
  EXPECT_NE(session.output().find("users read", below), std::string::npos)
      << "the summary below the frame, not inside it";
  EXPECT_EQ(session.settings(), kInitial);
  expectRotated();
}

TEST_F(KeysTest, StopFromOutsideGivesTheTerminalBackAndContinueRetakesIt) {
  PtySession session(dir.path(), {"TEST"});
  ASSERT_TRUE(waitForFirstUser(session));
  ASSERT_NE(session.settings(), kInitial) << "raw mode during the run";

  ASSERT_EQ(kill(session.pid(), SIGTSTP), 0);
  // kill() only sends the signal; state T proves that the process has stopped, and after that the
  // settings can be compared.
  ASSERT_TRUE(
      waitUntil(session, [&] { return processState(session.pid()) == 'T'; }));
  session.drain(50);
  EXPECT_EQ(session.settings(), kInitial);
  EXPECT_NE(session.output().find("\x1b[?25h"), std::string::npos)
      << "the cursor is shown while stopped";

  ASSERT_EQ(kill(session.pid(), SIGCONT), 0);
  EXPECT_TRUE(waitUntil(session, [&] {
    return session.settings() != kInitial;
  })) << "raw mode again after the continue";

  EXPECT_EQ(session.waitExit(), 0);
  EXPECT_EQ(session.settings(), kInitial);
  expectRotated();
}

TEST_F(KeysTest, CrashSignalGivesTheTerminalBackAndDiesOfIt) {
  for (int signal : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    PtySession session(dir.path(), {"TEST"});
    // Until raw mode is on, the settings equal the initial ones, and the check after the crash
    // would prove nothing.
    ASSERT_TRUE(
        waitUntil(session, [&] { return session.settings() != kInitial; }));

    ASSERT_EQ(kill(session.pid(), signal), 0);

    // On Linux SIGSEGV is 11 and SIGABRT 6, so 139 and 134.
    EXPECT_EQ(session.waitExit(), 128 + signal);
    EXPECT_EQ(session.settings(), kInitial);
    EXPECT_NE(session.output().find("\x1b[?25h"), std::string::npos);
  }
}

TEST(EndPromptTest, ShownOnlyWhenStandardInputAndOutputAreTheTerminal) {
  struct PromptCase {
    const char* name;
    bool stdoutToFile;
    bool stdinFromNull;
  };
  const PromptCase kCases[] = {
      {"console", false, false},
      {"stdout redirected", true, false},
      {"stdin redirected", false, true},
  };
  const std::string report = "File not found in line No line number in ";
  for (const PromptCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;  // no user file: failure 53
    const std::string out = dir.path() + "/out.txt";
    PtySession session(dir.path(), {}, 25, 80, {}, c.stdoutToFile ? out : "",
                       c.stdinFromNull ? "/dev/null" : "");
    bool console = !c.stdoutToFile && !c.stdinFromNull;
    if (console) {
      ASSERT_TRUE(session.waitFor(kPrompt));
      usleep(400000);
      session.send("x");
    }
    EXPECT_EQ(session.waitExit(), 53) << "no key is awaited when redirected";
    // When standard output is not redirected, out.txt does not exist, the stream fails to open and
    // the string is empty.
    std::ifstream in(out, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    const std::string& shown = c.stdoutToFile ? file : session.output();
    EXPECT_NE(shown.find(report), std::string::npos);
    EXPECT_EQ(shown.find(kPrompt) != std::string::npos, console);
    if (console) {
      // The terminal's own output processing may add a CR before the LF.
      EXPECT_NE(shown.find(kPrompt + "\r"), std::string::npos)
          << "a line end after the key";
    }
    EXPECT_EQ(session.settings(), PtySession::initialSettings());
  }
}

}  // namespace
