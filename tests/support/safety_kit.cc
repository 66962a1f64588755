/*
 * Runs the binary with standard error sent to a scratch file, then sorts that file's lines into
 * the summary and the real errors. Runner::start launches, finish waits and reads, and run does
 * both. The other waits poll a condition through waitFor, so a test goes on as soon as the
 * condition holds.
 */
#include "tests/support/safety_kit.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"

namespace {

// A run still going after this long has hung; the alarm ends it and the
// test fails on its status.
constexpr unsigned kHangSeconds = 30;

// Whether a line of standard error is the run's closing summary.
bool isSummary(const std::string& line) {
  return line.find(" read, ") != std::string::npos &&
         line.find(" score line") != std::string::npos;
}

}  // namespace

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

StartedRun Runner::start(const TestDirectory& dir,
                         const std::vector<std::string>& arguments,
                         const std::function<bool()>& more) const {
  std::string errors = errors_;
  return startRun(dir.path(), arguments, {}, [errors, more] {
    // O_TRUNC clears the lines of an earlier run, so one Runner can serve runs one after another;
    // two at once would share the file.
    int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
      return false;
    }
    close(fd);
    // A pending alarm survives exec, so it counts against the binary itself. `more` runs after the
    // redirection, and what it prints to standard error lands in the file too.
    alarm(kHangSeconds);
    return !more || more();
  });
}

Checked Runner::finish(StartedRun started) const {
  Checked checked;
  // The run has to be over before the file is read, or its last lines could be missing.
  checked.result = finishRun(started);
  for (const std::string& line : errorLines(slurp(errors_))) {
    (isSummary(line) ? checked.summary : checked.errors) += line + "\n";
  }
  return checked;
}

Checked Runner::run(const TestDirectory& dir,
                    const std::vector<std::string>& arguments,
                    const std::function<bool()>& more) const {
  return finish(start(dir, arguments, more));
}

bool waitForOpen(pid_t pid, const std::string& path) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  return waitFor([&] {
    std::error_code ignored;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ignored)) {
      // /proc names the resolved absolute path, so `path` must be given in that form. A descriptor
      // closed since the listing yields an empty path and no match instead of an exception.
      if (std::filesystem::read_symlink(fd.path(), ignored) == path) {
        return true;
      }
    }
    return false;
  });
}

std::string said(const std::string& line) {
  return "velmora-maint: " + line + "\n";
}

// These are initialised in the order written, so kAnna must stay above kUsers, which is built from
// it.
const std::string kAnna = userRecord("Anna", "ann", dateDaysAgo(0));
const std::string kUsers = kAnna + userRecord("Bob", "bob", dateDaysAgo(1));
const std::string kScores = "ann,1\r\nbob,2\r\n";

void writeLiveFiles(const TestDirectory& dir) {
  dir.write("user.suc", kUsers);
  dir.write("score.suc", kScores);
}

const std::string kManyUsers = [] {
  std::string users;
  for (int i = 0; i < 20000; ++i) {
    users += userRecord("User " + std::to_string(i), "k" + std::to_string(i),
                        dateDaysAgo(1));
  }
  return users;
}();

bool waitFor(const std::function<bool()>& done) {
  // 1000 checks with 10 ms between them make ten seconds, not counting the time `done` takes; one
  // last check follows the final sleep.
  for (int waited = 0; waited < 10000; waited += 10) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool heldOnFullPipe(const StartedRun& started) {
  return waitFor([&] {
    int pending = 0;
    ioctl(started.output, FIONREAD, &pending);
    // A small write waits until it fits whole, so a writer can be blocked with up to a page still
    // free. For a 65536-byte pipe, more than 61440 pending bytes count as full. Nothing may read
    // the pipe meanwhile.
    return pending > fcntl(started.output, F_GETPIPE_SZ) - 4096;
  });
}

void expectLiveFilesKept(const TestDirectory& dir) {
  EXPECT_EQ(dir.read("user.suc"), kUsers);
  EXPECT_EQ(dir.read("score.suc"), kScores);
  EXPECT_FALSE(dir.exists("USER.TCR"));
  EXPECT_FALSE(dir.exists("SCORE.TCR"));
}

std::string pathIn(const TestDirectory& dir, const std::string& name) {
  return dir.path() + "/" + name;
}
