// Keys reach the fast record loop too: without TEST the run takes the fast
// loop, and the test holds it in the middle of its users with a real
// condition, a reader that stops reading: standard output is a FIFO the
// test reads from, so the run blocks on a full pipe until the test reads
// on. Keys typed meanwhile at the terminal act at the next user.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/pty.h"

namespace {

constexpr char kBreak[] = "\x03";
constexpr char kPause[] = "\x13";
constexpr int kUsers = 20000;

// The read end of the FIFO the run writes its report into.
class Report {
 public:
  explicit Report(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << path;
    }
    // Open before the run, so that its open for writing does not wait.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~Report() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  /// True once the pipe is full, so that the run's next write waits: the
  /// run is then held in the middle of its users.
  bool full() const {
    int pending = 0;
    ioctl(fd_, FIONREAD, &pending);
    return pending > fcntl(fd_, F_GETPIPE_SZ) - 4096;
  }
  /// Reads what is there, waiting up to `timeoutMs` for the first byte;
  /// false at the end (the run closed its standard output).
  bool read(int timeoutMs) {
    struct pollfd p {
      fd_, POLLIN, 0
    };
    if (poll(&p, 1, timeoutMs) <= 0) {
      return true;
    }
    char buffer[65536];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
    return n != 0;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  int fd_ = -1;
  std::string bytes_;
};

class FastLoopKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kUsers; ++i) {
      users_ += userRecord("User " + std::to_string(i), "k" + std::to_string(i),
                           dateDaysAgo(1));
    }
    dir_.write("user.suc", users_);
    dir_.write("score.suc", "k1,1\r\nk2,2\r\n");
  }

  // Starts the run on a terminal with its report into the FIFO, and waits,
  // reading the terminal, until the run is held on the full pipe.
  void startHeld() {
    report_ = std::make_unique<Report>(dir_.path() + "/report.fifo");
    session_ = std::make_unique<PtySession>(
        dir_.path(), std::vector<std::string>{}, 25, 80,
        std::vector<std::string>{}, "report.fifo");
    for (int waited = 0; !report_->full(); waited += 20) {
      ASSERT_LT(waited, 20000) << "the run never filled the pipe";
      session_->drain(20);
    }
  }
  // Reads the report to its end, and the terminal meanwhile; false when
  // the end did not come in time.
  bool readToTheEnd() {
    for (int waited = 0; waited < 20000; waited += 21) {
      if (!report_->read(20)) {
        return true;
      }
      session_->drain(1);
    }
    return false;
  }
  std::size_t reportLines() const {
    std::size_t n = 0;
    for (std::size_t at = 0;
         (at = report_->bytes().find(" was printed.\r\n", at)) !=
         std::string::npos;
         ++at) {
      ++n;
    }
    return n;
  }

  TestDirectory dir_;
  std::string users_;
  std::unique_ptr<Report> report_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(FastLoopKeysTest, BreakEndsTheHeldRunAtTheNextUserAndRenamesNothing) {
  startHeld();
  std::size_t before = reportLines();
  ASSERT_LT(before, static_cast<std::size_t>(kUsers)) << "held midway";
  session_->send(kBreak);
  ASSERT_TRUE(readToTheEnd());
  EXPECT_EQ(session_->waitExit(), 130);
  EXPECT_NE(report_->bytes().find("*Break*"), std::string::npos);
  EXPECT_LT(reportLines(), static_cast<std::size_t>(kUsers));
  EXPECT_EQ(dir_.read("user.suc"), users_) << "nothing renamed";
  EXPECT_FALSE(dir_.exists("USER.TCR"));
  // What was carried before the break reached the new file.
  std::string carried = dir_.read("USER.VLM");
  EXPECT_EQ(users_.compare(0, carried.size(), carried), 0);
  EXPECT_EQ(session_->settings(), PtySession::initialSettings());
}

// The pause key holds the fast loop at the next user: the report stops
// growing however long the test reads, and any other key lets it go on to
// a normal end with every user reported.
TEST_F(FastLoopKeysTest, PauseHoldsTheRunAtTheNextUserAndAKeyLetsItGoOn) {
  startHeld();
  session_->send(kPause);
  // Reading frees the pipe: the run goes on to the next user and stops.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(report_->read(20)) << "the run ended while paused";
    session_->drain(1);
  }
  std::size_t paused = reportLines();
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(report_->read(20)) << "the run ended while paused";
    session_->drain(1);
  }
  EXPECT_EQ(reportLines(), paused) << "the report grew while paused";
  EXPECT_LT(paused, static_cast<std::size_t>(kUsers)) << "paused midway";

  session_->send("a");
  ASSERT_TRUE(readToTheEnd());
  EXPECT_EQ(session_->waitExit(), 0);
  EXPECT_EQ(reportLines(), static_cast<std::size_t>(kUsers));
  EXPECT_EQ(dir_.read("USER.TCR"), users_) << "rotated";
  EXPECT_EQ(session_->settings(), PtySession::initialSettings());
}

}  // namespace
