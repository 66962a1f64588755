// The progress line on a real pseudo-terminal when the report is
// redirected: shown, erased, then the summary; nothing of it in the report.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/archive_kit.h"
#include "tests/support/e2e.h"
#include "tests/support/pty.h"

namespace {

// By hand with the report redirected: the progress line on the terminal,
// erased, then the summary; nothing of it in the report. --quiet shows
// neither; standard error to a file gets the summary alone.
TEST(ProgressE2eTest, OnTheTerminalWhenTheReportIsRedirected) {
  TestDirectory dir;
  TestDirectory elsewhere;
  std::string users;
  for (int i = 0; i < 600; ++i) {
    users += userRecord("User" + std::to_string(i), "k" + std::to_string(i),
                        recent());
  }
  dir.write("user.suc", users);
  dir.write("score.suc", "k0,1\r\n");
  const std::string out = elsewhere.path() + "/out";
  const std::string summary =
      "velmora-maint: 600 users read, 600 kept, 0 dropped, 1 score line "
      "carried; rotated";
  {
    PtySession session(dir.path(), {}, 25, 80, {}, out);
    ASSERT_EQ(session.waitExit(), 0);
    const std::string& shown = session.output();
    std::size_t progress =
        shown.find("\r\x1b[Kvelmora-maint: 256 users read, ");
    ASSERT_NE(progress, std::string::npos) << shown;
    std::size_t erased = shown.find("\r\x1b[K", progress + 1);
    ASSERT_NE(erased, std::string::npos);
    EXPECT_NE(shown.find(summary, erased), std::string::npos) << shown;
    EXPECT_EQ(elsewhere.read("out").find("users read"), std::string::npos);
    EXPECT_EQ(reportLines(elsewhere.read("out")).size(), 600u);
  }
  std::filesystem::remove(dir.path() + "/USER.TCR");
  std::filesystem::remove(dir.path() + "/SCORE.TCR");
  {
    PtySession quiet(dir.path(), {"--quiet"}, 25, 80, {}, out);
    ASSERT_EQ(quiet.waitExit(), 0);
    EXPECT_EQ(quiet.output().find("velmora-maint:"), std::string::npos)
        << quiet.output();
  }
  std::filesystem::remove(dir.path() + "/USER.TCR");
  std::filesystem::remove(dir.path() + "/SCORE.TCR");
  RunResult piped = dir.run();
  EXPECT_EQ(piped.errors, summary + "\n");
}

}  // namespace
