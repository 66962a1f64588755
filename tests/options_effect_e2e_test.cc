// What the options do to a run, end to end: --max-drop holds the rotation
// back, --temp-dir and --memory leave the bytes as they were, the summary
// line, and --syslog where the system log cannot take it.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/tmpfs_mount.h"
#include "tests/support/e2e.h"
#include "tests/support/options_kit.h"

namespace {

// Three users, one of them old: a third of the users would be dropped.
Files oneOldOfThree() {
  return liveFiles();
}

TEST(MaxDropE2eTest, TooManyDropsRenameNothingAndLeaveNoNewFile) {
  struct Case {
    std::vector<std::string> options;
    int status;
    bool rotated;
  };
  // One user of three is 33.33...%, so caps of 0, 20 and 33.3 hold the rotation back with status
  // 100, while 33.4, 50 and 100 let it through. The pair 33.3 and 33.4 pins down that the exact
  // share is compared, not the 33.3% printed in the message. Both spellings, with a space and with
  // '=', are covered.
  const Case kCases[] = {
      {{"--max-drop", "20"}, 100, false},   {{"--max-drop=0"}, 100, false},
      {{"--max-drop", "33.3"}, 100, false}, {{"--max-drop", "50"}, 0, true},
      {{"--max-drop", "100"}, 0, true},     {{"--max-drop", "33.4"}, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options.back());
    TestDirectory dir;
    writeAll(dir, oneOldOfThree());
    dir.write("notes.txt", "kept\r\n");
    Files before = dir.snapshot();
    // A twin directory with the same files, run without options, gives the reference for output,
    // errors and resulting files.
    TestDirectory plain;
    writeAll(plain, oneOldOfThree());
    plain.write("notes.txt", "kept\r\n");
    RunResult normal = plain.run();

    RunResult result = dir.run(c.options);

    EXPECT_EQ(result.status, c.status) << result.errors;
    // Checked for both outcomes: a held-back rotation must still print everything an unrestricted
    // run prints.
    EXPECT_EQ(result.output, normal.output) << "the screen and report as ever";
    if (c.rotated) {
      EXPECT_EQ(dir.snapshot(), plain.snapshot());
      EXPECT_EQ(result.errors, normal.errors);
      continue;
    }
    EXPECT_EQ(dir.snapshot(), before)
        << "live files byte-identical, nothing renamed, no new file left";
    std::string cap = c.options.back();
    // The message quotes the bare value, so the option name is cut off when it is joined on:
    // "--max-drop=0" has its '=' at index 10 and yields "0", while "20" has none and is taken
    // whole from index 0.
    cap =
        cap.substr(cap.find('=') == std::string::npos ? 0 : cap.find('=') + 1);
    EXPECT_EQ(errorLines(result.errors),
              (std::vector<std::string>{
                  "velmora-maint: would drop 1 of 3 users (33.3%), more than "
                  "--max-drop " +
                      cap + "; nothing renamed",
                  "velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score "
                  "lines carried; not rotated (--max-drop)"}));
  }
}

TEST(MaxDropE2eTest, BadValuesAreRefusedAndTheDryRunHoldsBackToo) {
  // One value below the range, one that is no number and one above the range; 0 and 100 themselves
  // are accepted in the test above.
  for (const char* bad : {"-1", "abc", "101"}) {
    SCOPED_TRACE(bad);
    TestDirectory dir;
    writeAll(dir, oneOldOfThree());
    Files before = dir.snapshot();
    RunResult result = dir.run({"--max-drop", bad});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors,
              std::string("velmora-maint: invalid --max-drop '") + bad +
                  "': give a percentage from 0 to 100\n"
                  "Try 'velmora-maint --help'.\n");
    EXPECT_EQ(dir.snapshot(), before);
  }

  TestDirectory dir;
  writeAll(dir, oneOldOfThree());
  Files before = dir.snapshot();
  RunResult dry = dir.run({"--dry-run", "--max-drop", "20"});
  // The dry run reports the same status as a real run that was held back, so a caller can learn
  // the outcome beforehand.
  EXPECT_EQ(dry.status, 100);
  EXPECT_EQ(dir.snapshot(), before);
  std::vector<std::string> trailer = splitTrailer(dry.output).second;
  // Fatal on purpose: the two lines below index into the trailer.
  ASSERT_GE(trailer.size(), 2u);
  EXPECT_EQ(trailer[0], "dry run: --max-drop 20 would hold the rotation back");
  EXPECT_EQ(trailer[1], "dry run: nothing would be renamed");
}

TEST(SpillOptionsE2eTest, ATempDirThatCannotHoldFilesIsRefusedFirst) {
  struct Case {
    std::vector<std::string> arguments;
    const char* complaint;
  };
  // The complaints end in the system's own error text, one case each for a name that does not
  // exist, a name that is a plain file and a directory on a read-only file system.
  const Case kCases[] = {
      {{"--temp-dir", "missing"},
       "--temp-dir 'missing' cannot hold temporary files: No such file or "
       "directory"},
      {{"--temp-dir=user.suc", "--dry-run"},
       "--temp-dir 'user.suc' cannot hold temporary files: Not a directory"},
      {{"--memory", "64M", "--temp-dir", "readonly"},
       "--temp-dir 'readonly' cannot hold temporary files: Read-only file "
       "system"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.complaint);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    std::filesystem::create_directory(dir.path() + "/readonly");
    // Mounted for every case, though only the last one names it, so where mounting is impossible
    // the whole test skips at the first case. Being declared after dir, it is destroyed before it.
    TmpfsMount disk(dir.path() + "/readonly", 1 << 20);
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.error();
    }
    ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);
    expectRefusedTouchingNothing(dir, c.arguments, c.complaint);
  }
}

TEST(SpillOptionsE2eTest, ABudgetAndATempDirLeaveTheBytesAndNoFileBehind) {
  TestDirectory plain;
  writeAll(plain, liveFiles());
  RunResult normal = plain.run();
  // Fatal, because every budget below is compared with this run.
  ASSERT_EQ(normal.status, 0) << normal.errors;

  for (const char* memory : {"21M", "64m", "1G"}) {
    SCOPED_TRACE(memory);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    std::filesystem::create_directory(dir.path() + "/spill");

    RunResult result =
        dir.run({"--memory", memory, "--temp-dir", dir.path() + "/spill"});

    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, normal.output);
    EXPECT_EQ(result.errors, normal.errors);
    Files files = dir.snapshot();
    // The spill directory made above shows up in the snapshot but has no counterpart in plain.
    // Erasing it, and requiring that exactly one entry went, makes the two comparable.
    EXPECT_EQ(files.erase("spill"), 1u);
    EXPECT_EQ(files, plain.snapshot());
    EXPECT_TRUE(dir.names("spill").empty()) << "no temporary file left";
  }
}

TEST(SummaryE2eTest, ANormalRunSaysWhatItDid) {
  TestDirectory dir;
  writeAll(dir, oneOldOfThree());
  RunResult result = dir.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score lines "
            "carried; rotated\n");

  // An empty directory: the single error line allowed here is the failure itself, since a summary
  // would make a second one.
  TestDirectory none;
  RunResult missing = none.run();
  EXPECT_EQ(missing.status, 53);
  EXPECT_EQ(errorLines(missing.errors).size(), 1u)
      << "no user file read, no summary";
}

// In a child about to become the binary: a mount namespace of its own in
// which /dev/log is `socket`, or, when `socket` is empty, reaches no logger.
bool systemLogInOwnNamespace(const std::string& socket) {
  // Mount changes normally propagate between namespaces that share them. Making the whole tree
  // private, recursively, keeps the mounts below from reaching the host's /dev.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  bool present = access("/dev/log", F_OK) == 0;
  if (socket.empty()) {
    // A name that is no socket: a connect to it is refused.
    return !present ||
           mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) == 0;
  }
  if (!present) {
    // A /dev of this namespace alone, to hold the name.
    if (mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0) {
      return false;
    }
    // The faked clock of the tests at odd days shares its start through
    // /dev/shm, which this /dev hides: the binary starts one of its own.
    unsetenv("FAKETIME_SHARED");
    // A bind mount needs an existing target, and for a socket an empty regular file will do, since
    // neither is a directory.
    int fd = open("/dev/log", O_WRONLY | O_CREAT, 0600);
    if (fd < 0) {
      return false;
    }
    close(fd);
  }
  // The socket must already be bound at its path, and that path must not lie under /dev, which may
  // just have been covered by the tmpfs.
  return mount(socket.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) == 0;
}

TEST(SyslogE2eTest, ASummaryTheSystemLogCannotTakeIsSaidOnStandardErrorOnce) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root for a mount namespace of its own";
  }
  const std::string kSummary =
      "velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score lines "
      "carried; rotated";
  const std::string kNotLogged =
      "velmora-maint: --syslog: no system log listens at /dev/log, so this "
      "summary is not in the journal; start the system logger, or keep "
      "standard error";

  // No logger: the run rotates as ever and says the summary was not logged.
  TestDirectory dir;
  writeAll(dir, liveFiles());
  RunResult lost = finishRun(startRun(dir.path(), {"--syslog"}, {}, [] {
    return systemLogInOwnNamespace("");
  }));
  // Status 127 is taken to mean that the child could not set up its namespace, so the test skips
  // instead of failing.
  if (lost.status == 127) {
    GTEST_SKIP() << "no mount namespace of its own here";
  }
  EXPECT_EQ(lost.status, 0);
  EXPECT_EQ(errorLines(lost.errors),
            (std::vector<std::string>{kSummary, kNotLogged}));

  // A logger of the test's own at /dev/log: the line arrives, nothing said.
  TempDirectory sockets("velmora-e2e-log");
  const std::string socketPath = sockets.path() + "/log";
  // Datagrams keep each log message whole and need no accept. Close-on-exec keeps the descriptor
  // out of the binary under test.
  int logger = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(logger, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Strictly less, so that the terminating null copied by strcpy still fits.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding creates the socket file that the child later mounts over /dev/log, so it has to come
  // before startRun. The message then waits in the socket's queue until it is read below.
  ASSERT_EQ(bind(logger, reinterpret_cast<struct sockaddr*>(&address),
                 sizeof address),
            0);
  TestDirectory logged;
  writeAll(logged, liveFiles());
  RunResult heard =
      finishRun(startRun(logged.path(), {"--syslog"}, {}, [&socketPath] {
        return systemLogInOwnNamespace(socketPath);
      }));
  ASSERT_NE(heard.status, 127) << "the namespace worked a moment ago";
  EXPECT_EQ(heard.status, 0);
  // Exactly one line: the complaint about the missing logger must be gone once the message is
  // delivered.
  EXPECT_EQ(errorLines(heard.errors), std::vector<std::string>{kSummary});
  // Waits at most five seconds, so a message that never arrives fails the test instead of hanging
  // it.
  struct pollfd ready = {logger, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1) << "no line reached the logger";
  char line[1024];
  ssize_t n = recv(logger, line, sizeof line, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  // recv adds no terminating null, so the length is passed explicitly.
  std::string received(line, static_cast<std::size_t>(n));
  EXPECT_NE(received.find("velmora-maint["), std::string::npos) << received;
  // The logged line carries the name followed by '[' where standard error has "velmora-maint: ",
  // so that prefix is stripped and only the rest of the summary is searched for.
  EXPECT_NE(
      received.find(kSummary.substr(std::string("velmora-maint: ").size())),
      std::string::npos)
      << received;
  close(logger);
}

}  // namespace
