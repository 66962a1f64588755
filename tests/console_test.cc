// The run on a real pseudo-terminal.
#include <unistd.h>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/pty.h"

namespace {

TEST(ConsoleTest, FailureOnTheConsoleShowsTheEndPromptAndWaitsForAKey) {
  TestDirectory dir;
  PtySession session(dir.path(), {});

  ASSERT_TRUE(session.waitFor("Hit any key to return to system"));
  // Keys typed during the brief pause before the wait are discarded.
  usleep(400000);
  session.send("x");

  EXPECT_EQ(session.waitExit(), 53);
  EXPECT_NE(session.output().find("File not found in line No line number in "
                                  "module VELMORA  at address 0001:0002"),
            std::string::npos);
}

}  // namespace
