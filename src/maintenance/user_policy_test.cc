#include "maintenance/user_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "services/runtime/program.h"
#include "services/runtime/runtime.h"
#include "testing/fake_platform.h"

namespace {

struct Report {
  std::string stdoutBytes;
  std::string consoleBytes;
  CodePosition position;
};

// Reports one carried or dropped user on a fresh runtime, its statements
// passed as `passing` says; with `console`, on a console with a redirected
// standard output beside it.
Report reportOne(bool carried, const std::string& name, const std::string& date,
                 StatementPassing passing, bool console) {
  FakePlatform fake;
  fake.terminal.console = console;
  Runtime rt(fake.platform);
  startServices(rt, {});
  if (carried) {
    reportCarriedUser(rt, name, passing);
  } else {
    reportDroppedUser(rt, name, date, passing);
  }
  presentScreen(rt, true);
  return {fake.terminal.stdoutBytes, fake.terminal.consoleBytes, rt.position};
}

// The fast loop prints a report line at once where the screen allows and
// piece by piece where it does not; either way the bytes are those of the
// reference loop's statements, and the position is the last statement's.
TEST(UserPolicyTest, ReportLinesAreTheSameWhetherCheckedOrNoted) {
  struct Case {
    bool carried;
    std::string name;
    std::string date;
  };
  const Case kCases[] = {
      {true, "Ann Smith", ""},
      {false, "Bob", "01-02-2024"},
      {true, std::string(100, 'w'), ""},  // wraps
      {false, std::string(79, 'x'), "12-31-1999"},
      {true, "Tab\there", ""},  // a control byte
      {false, "Bell\a", "bad\rdate"},
      {true, "", ""},
  };
  for (bool console : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message()
                   << (console ? "console, " : "") << c.name << " " << c.date);
      Report checked = reportOne(c.carried, c.name, c.date,
                                 StatementPassing::checked, console);
      Report noted = reportOne(c.carried, c.name, c.date,
                               StatementPassing::noted, console);
      EXPECT_EQ(noted.stdoutBytes, checked.stdoutBytes);
      EXPECT_EQ(noted.consoleBytes, checked.consoleBytes);
      EXPECT_EQ(noted.position.statement, checked.position.statement);
      EXPECT_EQ(checked.position.statement, c.carried ? 25 : 46);
      const std::string line =
          c.carried ? " was printed." : " was not printed with a date of ";
      EXPECT_NE(checked.stdoutBytes.find(line), std::string::npos);
    }
  }
}

}  // namespace
