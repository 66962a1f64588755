// The run at the system's limits: each failure says on standard error what
// ran out and what to do.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/tmpfs_mount.h"
#include "tests/support/e2e.h"
#include "tests/support/faults_kit.h"

namespace {

using namespace faults_kit;

// Runs the binary in `dir` with one resource limit lowered.
RunResult runWithLimit(const TestDirectory& dir, int resource, rlim_t limit,
                       const std::vector<std::string>& arguments = {}) {
  return finishRun(startRun(dir.path(), arguments, {}, [resource, limit] {
    // Descriptors the test process left open would count against a limit
    // of descriptors.
    close_range(3, ~0U, 0);
    struct rlimit lowered = {limit, limit};
    return setrlimit(resource, &lowered) == 0;
  }));
}

TEST(LimitsTest, EachFailureSaysOnStandardErrorWhatRanOutAndWhatToDo) {
  const std::string users = carriedUsers(256 * 1024, "nobody");

  // Past the file size limit the kernel sends SIGXFSZ, which killed the
  // run without a word (status 153); ignored, the write fails with EFBIG.
  {
    TestDirectory dir;
    dir.write("user.suc", users);
    dir.write("score.suc", "nobody,1\r\n");
    RunResult result = runWithLimit(dir, RLIMIT_FSIZE, 64 * 1024);
    EXPECT_EQ(result.status, 61);
    EXPECT_EQ(failureLine(result.output), "Disk full");
    EXPECT_EQ(errorLines(result.errors).at(0),
              "velmora-maint: cannot write USER.VLM: File too large; raise "
              "the file size limit (ulimit -f, LimitFSIZE= of a service) and "
              "run again");
    EXPECT_EQ(dir.read("user.suc"), users) << "the live files stay";
  }

  // A field longer than a field may be names the record, its user (bytes
  // a terminal would act on shown escaped) and the field.
  const std::pair<std::string, std::string> kLongFieldUsers[] = {
      {"Bob", "Bob"},
      {"\x9b"
       "2J\\",
       "\\x9b2J\\\\"}};
  for (const auto& [name, shown] : kLongFieldUsers) {
    SCOPED_TRACE(shown);
    TestDirectory dir;
    std::string record = userRecord(name, "bob", recent());
    std::string longField(40000, 'x');
    record.replace(record.find("\r\n", record.find("\r\n") + 2) + 2, 0,
                   longField);
    dir.write("user.suc", userRecord("Anna", "ann", recent()) + record);
    dir.write("score.suc", "ann,1\r\n");
    RunResult result = dir.run();
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(failureLine(result.output), "Illegal function call");
    EXPECT_EQ(errorLines(result.errors).at(0),
              "velmora-maint: field 3 of record 2 ('" + shown +
                  "') in user.suc is 32,767 bytes or more, longer than a "
                  "field may be (Illegal function call); shorten or repair it "
                  "and run again");
  }

#if VELMORA_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes need descriptors and address "
                  "space of their own beyond the limits that starve the run";
#else
  // Too few descriptors: the number is that of the open that met it (76
  // for the directory's listing, 75 or 53 for a file), but the line says
  // what ran out.
  int failed = 0;
  for (rlim_t descriptors = 4; descriptors <= 12; ++descriptors) {
    SCOPED_TRACE("ulimit -n " + std::to_string(descriptors));
    TestDirectory dir;
    dir.write("user.suc", userRecord("Anna", "ann", recent()));
    dir.write("score.suc", "ann,1\r\n");
    RunResult result = runWithLimit(dir, RLIMIT_NOFILE, descriptors);
    if (result.status == 0 || result.status == 127) {
      continue;  // enough, or too few to load the program's libraries
    }
    ++failed;
    ASSERT_FALSE(result.errors.empty()) << "status " << result.status;
    const std::string said = errorLines(result.errors).at(0);
    EXPECT_NE(said.find(": the run ran out of file descriptors (Too many "
                        "open files); raise the limit of open files "
                        "(ulimit -n, LimitNOFILE= of a service) to 64 or "
                        "more and run again"),
              std::string::npos)
        << said;
  }
  EXPECT_GT(failed, 0) << "four descriptors are too few for any run";

  // Out of memory: 7, and a line that says so. Where the run first runs
  // short depends on the machine (its threads, the libraries' mappings), so
  // a few limits are tried; each run that fails must say why.
  int shortRuns = 0;
  for (rlim_t mebibytes : {16, 24, 32, 48}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB of address space");
    TestDirectory dir;
    dir.write("user.suc", users);
    dir.write("score.suc", "nobody,1\r\n");
    RunResult result = runWithLimit(dir, RLIMIT_AS, mebibytes << 20);
    if (result.status == 0 || result.status == 127) {
      continue;  // enough, or too little to start the program at all
    }
    ++shortRuns;
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(failureLine(result.output), "Out of memory");
    EXPECT_EQ(errorLines(result.errors).at(0),
              "velmora-maint: out of memory; give the run more memory "
              "(ulimit -v, MemoryMax= of a service) and run again");
  }
  EXPECT_GT(shortRuns, 0) << "16 MiB are too little for any run";
#endif
}

}  // namespace
