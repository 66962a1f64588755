// --compress with the real binary: the archived copies, made of blocks
// compressed side by side, read back whole by the tools a sysop has at
// hand (gzip -t, zcat, Python's gzip module).
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

// What `command` prints on standard output, and its exit status.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[1 << 16];
  for (std::size_t got;
       (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, got);
  }
  result.status = ::pclose(pipe);
  return result;
}

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

// Score lines of 16 bytes each ("k000001,123456" and CR LF), of keys that
// belong to no user.
std::string scoreLines(std::size_t count) {
  std::string lines;
  char line[32];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "k%06zu,%06zu\r\n", i % 1000000,
                  i * 7919 % 1000000);
    lines += line;
  }
  return lines;
}

TEST(CompressE2eTest, CopiesOfSeveralBlocksReadBackWithGzipZcatAndPython) {
  for (const char* tool : {"gzip", "zcat", "python3"}) {
    if (runCommand(std::string("command -v ") + tool).status != 0) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  std::string users;
  for (int i = 0; i < 36000; ++i) {
    users += userRecord(
        "User " + std::to_string(i), "u" + std::to_string(i),
        i % 3 == 0 ? dateMonthsFromToday(-3, 1) : dateDaysAgo(i % 20));
  }
  ASSERT_GT(users.size(), std::size_t{5} << 19) << "fewer than three blocks";
  struct Case {
    const char* what;
    std::string users;
    std::string scores;
  };
  const Case kCases[] = {
      {"a score file of exactly two blocks", users, scoreLines(2 << 16)},
      {"a score file a line past a block", users, scoreLines((1 << 16) + 1)},
      // Nobody carried, so the empty score file is never read: its backup
      // is one empty member, as gzip reads no empty file.
      {"an empty score file",
       userRecord("Old", "old", dateMonthsFromToday(-3, 1)), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    dir.write("user.suc", c.users);
    dir.write("score.suc", c.scores);
    RunResult run = dir.run({"--archive", "arch", "--compress"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string dated = dir.path() + "/arch/" + todayFolderName() + "/";
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"USER.TCR.gz", c.users},
          {"SCORE.TCR.gz", c.scores}}) {
      SCOPED_TRACE(name);
      const std::string path = quoted(dated + name);
      EXPECT_EQ(runCommand("gzip -t " + path).status, 0);
      CommandResult zcat = runCommand("zcat " + path);
      EXPECT_EQ(zcat.status, 0);
      EXPECT_TRUE(zcat.output == bytes)
          << zcat.output.size() << " bytes of " << bytes.size();
      CommandResult python = runCommand(
          "python3 -c 'import gzip, sys; "
          "sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' " +
          path);
      EXPECT_EQ(python.status, 0);
      EXPECT_TRUE(python.output == bytes)
          << python.output.size() << " bytes of " << bytes.size();
    }
  }
}

}  // namespace
