#include "tool/tool_main.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"
#include "tool/options.h"

namespace {

std::string userLines(const std::string& name, const std::string& date) {
  std::string lines = name + "\r\n" + name + "\r\n";
  for (int field = 3; field <= 15; ++field) {
    lines += (field == 6 ? date : "f" + std::to_string(field)) + "\r\n";
  }
  return lines;
}

// Every way through the tool's start speaks through the platform it is
// given, never through one of its own: the fake's terminal hears it all,
// and the run, the preview and the recovery work in the fake's directory.
TEST(ToolMainTest, EveryActionUsesThePlatformItIsGiven) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;    ///< the start of standard output
    std::string error;  ///< the start of standard error
    bool rotated;
  };
  const Case kCases[] = {
      {{"--help"}, 0, helpText(), "", false},
      {{"--version"}, 0, versionText(), "", false},
      {{"--no-such-option"}, 2, "", "velmora-maint: ", false},
      {{"--spare", "missing.txt"},
       2,
       "",
       "velmora-maint: cannot read the --spare list missing.txt: ",
       false},
      {{"--temp-dir", "missing"}, 2, "", "velmora-maint: ", false},
      {{"--recover"},
       0,
       "nothing to recover: no rotation was interrupted here\n",
       "",
       false},
      {{"--dry-run", "--quiet"}, 0, "", "", false},
      {{"--quiet"}, 0, "", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments.front());
    ScopedTempDir dir;
    dir.write("user.suc",
              userLines("Anna", "05-14-2024") + userLines("Bob", "01-02-2024"));
    dir.write("score.suc", "ANNA,1\r\nbob,2\r\n");
    FakePlatform fake;
    fake.clock.reading = {2024, 5, 15, 10, 0, 0, 0};

    EXPECT_EQ(toolMain(fake.platform, c.arguments, {}), c.status);

    EXPECT_EQ(fake.terminal.stdoutBytes.substr(0, c.out.size()), c.out);
    EXPECT_EQ(fake.terminal.stderrBytes.substr(0, c.error.size()), c.error);
    if (c.status == 2) {
      EXPECT_NE(fake.terminal.stderrBytes.find("Try 'velmora-maint --help'"),
                std::string::npos);
    }
    EXPECT_EQ(dir.exists("USER.TCR"), c.rotated);
    EXPECT_EQ(dir.exists("USER.SUC"), c.rotated);
  }
}

}  // namespace
