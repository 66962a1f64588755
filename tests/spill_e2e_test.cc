// Runs whose score lines do not fit in their memory budget, end to end:
// the spill goes to temporary files in --temp-dir, a full disk there ends
// the run with 61 and the live files as they were, and nothing of the
// spill is left however the run ends, a kill included.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/tmpfs_mount.h"
#include "tests/support/e2e.h"

namespace {

constexpr std::size_t kSpillRoom = std::size_t{1} << 20;

// Carried users, each with lines of its own spread over the score file:
// some MiB of score lines, far beyond what --memory 21M leaves the join.
struct Spilling {
  std::string users;
  std::string scores;
};
Spilling spillingFiles(int users, int linesEach) {
  Spilling files;
  for (int i = 0; i < users; ++i) {
    files.users += userRecord("User" + std::to_string(i),
                              "key" + std::to_string(i), dateDaysAgo(1));
  }
  for (int line = 0; line < linesEach; ++line) {
    for (int i = users - 1; i >= 0; --i) {
      files.scores += "KEY" + std::to_string(i) + "," +
                      std::to_string(line * 7919 + i) + "\r\n";
    }
  }
  return files;
}

// A directory holding `files`, with a tmpfs of `bytes` in its folder
// "spill" for the run's --temp-dir, and the run's options that spill there.
struct SpillingDirectory {
  SpillingDirectory(const Spilling& files, std::size_t bytes)
      : place(dir.path() + "/spill"),
        made(std::filesystem::create_directory(place)),
        disk(place, bytes),
        room(disk.mounted() ? disk.freeBytes() : 0) {
    dir.write("user.suc", files.users);
    dir.write("score.suc", files.scores);
  }
  std::vector<std::string> options() const {
    return {"--memory", "21M", "--temp-dir", place};
  }

  TestDirectory dir;
  std::string place;
  bool made;
  TmpfsMount disk;
  std::size_t room;  ///< the tmpfs's free bytes before the run
};

TEST(SpillE2eTest, ARunBeyondItsBudgetGivesTheBytesOfARunWithout) {
  Spilling files = spillingFiles(20000, 12);
  ASSERT_GT(files.scores.size(), std::size_t{3} << 20);
  TestDirectory plain;
  plain.write("user.suc", files.users);
  plain.write("score.suc", files.scores);
  RunResult normal = plain.run();
  ASSERT_EQ(normal.status, 0) << normal.errors;

  SpillingDirectory spilling(files, std::size_t{64} << 20);
  if (!spilling.disk.mounted()) {
    GTEST_SKIP() << spilling.disk.error();
  }
  const TestDirectory& dir = spilling.dir;

  RunResult result = dir.run(spilling.options());

  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, normal.output);
  EXPECT_EQ(result.errors, normal.errors);
  auto snapshot = dir.snapshot();
  snapshot.erase("spill");
  EXPECT_EQ(snapshot, plain.snapshot());
  EXPECT_TRUE(dir.names("spill").empty());
  EXPECT_EQ(spilling.disk.freeBytes(), spilling.room)
      << "no spill file held open";
}

// Under a limit of address space (ulimit -v), where what the run reserves
// counts as much as what it uses, the default budget leaves the threads
// their stacks and heaps, and the run ends as it does without the limit.
TEST(SpillE2eTest, UnderAnAddressSpaceLimitTheRunEndsAsWithout) {
#if VELMORA_SANITIZED
  GTEST_SKIP() << "the address sanitizer reserves terabytes of address "
                  "space for its shadow: no run of it fits under a limit";
#else
  Spilling files = spillingFiles(40000, 12);
  TestDirectory plain;
  plain.write("user.suc", files.users);
  plain.write("score.suc", files.scores);
  RunResult normal = plain.run();
  ASSERT_EQ(normal.status, 0) << normal.errors;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{},
        std::vector<std::string>{"--memory", "21M"}}) {
    SCOPED_TRACE(options.empty() ? "the default budget" : "--memory 21M");
    TestDirectory dir;
    dir.write("user.suc", files.users);
    dir.write("score.suc", files.scores);
    RunResult result = finishRun(startRun(dir.path(), options, {}, [] {
      rlimit space{std::uint64_t{512} << 20, std::uint64_t{512} << 20};
      return setrlimit(RLIMIT_AS, &space) == 0;
    }));
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, normal.output);
    EXPECT_EQ(result.errors, normal.errors);
    EXPECT_EQ(filesIn(dir.path()), filesIn(plain.path()));
  }
#endif
}

TEST(SpillE2eTest, AFullDiskWhileSpillingEndsWith61AndLeavesNothing) {
  Spilling files = spillingFiles(20000, 12);
  SpillingDirectory spilling(files, kSpillRoom);
  if (!spilling.disk.mounted()) {
    GTEST_SKIP() << spilling.disk.error();
  }
  const TestDirectory& dir = spilling.dir;

  RunResult result = dir.run(spilling.options());

  EXPECT_EQ(result.status, 61) << result.errors;
  EXPECT_EQ(failureLine(result.output), "Disk full");
  EXPECT_EQ(errorLines(result.errors).at(0),
            "velmora-maint: cannot write a temporary file in " +
                spilling.place +
                ": No space left on device; make room there (or give "
                "--temp-dir a place with room) and run again");
  EXPECT_EQ(dir.read("user.suc"), files.users);
  EXPECT_EQ(dir.read("score.suc"), files.scores);
  EXPECT_FALSE(dir.exists("USER.TCR")) << "nothing renamed";
  EXPECT_TRUE(dir.names("spill").empty()) << "no temporary file left";
  EXPECT_EQ(spilling.disk.freeBytes(), spilling.room);
}

// Past the file size limit (ulimit -f) a spill write fails with EFBIG.
// Here it strikes in the user loop, as the carried users' keys go to the
// spill (the score lines went there whole at the first user): the run ends
// with 61 and a line that sends the sysop to the limit, not to the disk,
// the live files as they were and nothing of the spill left.
TEST(SpillE2eTest, AFileSizeLimitWhileSpillingEndsWith61SayingSo) {
  // Short records, so that the spill outgrows the limit before USER.VLM.
  Spilling files;
  const int kUsers = 300000;
  const std::string date = dateDaysAgo(1);
  for (int i = 0; i < kUsers; ++i) {
    files.users += "U" + std::to_string(i) + ",k" + std::to_string(i) + ",,,," +
                   date + ",,,,,,,,,\r\n";
  }
  for (int line = 0; line < 10; ++line) {
    for (int i = kUsers - 1; i >= 0; --i) {
      files.scores +=
          "k" + std::to_string(i) + "," + std::to_string(line) + "\r\n";
    }
  }
  TestDirectory dir;
  dir.write("user.suc", files.users);
  dir.write("score.suc", files.scores);

  RunResult result =
      finishRun(startRun(dir.path(), {"--memory", "21M"}, {}, [] {
        // Ignored, the signal gives way to the error, as a service's
        // LimitFSIZE= with SIGXFSZ ignored does.
        signal(SIGXFSZ, SIG_IGN);
        rlimit size{std::uint64_t{4} << 20, std::uint64_t{4} << 20};
        return setrlimit(RLIMIT_FSIZE, &size) == 0;
      }));

  EXPECT_EQ(result.status, 61) << result.errors;
  EXPECT_EQ(failureLine(result.output), "Disk full");
  EXPECT_EQ(errorLines(result.errors).at(0),
            "velmora-maint: cannot write a temporary file in the current "
            "directory: File too large; raise the file size limit (ulimit -f, "
            "LimitFSIZE= of a service) and run again");
  EXPECT_EQ(dir.read("user.suc"), files.users);
  EXPECT_EQ(dir.read("score.suc"), files.scores);
  EXPECT_FALSE(dir.exists("USER.TCR")) << "nothing renamed";
  for (const std::string& name : dir.names()) {
    EXPECT_TRUE(name == "user.suc" || name == "score.suc" ||
                name == "USER.VLM" || name == "SCORE.VLM")
        << name << " left";
  }
}

TEST(SpillE2eTest, ASpillingRunKilledLeavesNoTemporaryFile) {
  Spilling files = spillingFiles(200000, 3);
  SpillingDirectory spilling(files, std::size_t{256} << 20);
  if (!spilling.disk.mounted()) {
    GTEST_SKIP() << spilling.disk.error();
  }
  const TestDirectory& dir = spilling.dir;

  // The score file goes to the spill at the first carried user.
  StartedRun started = startRun(dir.path(), spilling.options());
  bool reported = waitForOutput(started, "User0 was printed.");
  kill(started.pid, SIGKILL);
  RunResult result = finishRun(std::move(started));
  ASSERT_TRUE(reported) << result.output;

  EXPECT_EQ(result.status, 128 + SIGKILL) << "killed before it ended";
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"score.suc", "spill", "user.suc"}));
  EXPECT_EQ(dir.read("user.suc"), files.users);
  EXPECT_EQ(dir.read("score.suc"), files.scores);
  EXPECT_TRUE(dir.names("spill").empty());
  EXPECT_EQ(spilling.disk.freeBytes(), spilling.room)
      << "no spill file left without a name";
}

}  // namespace
