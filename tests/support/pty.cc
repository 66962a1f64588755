/*
 * Runs the binary on a new pseudo-terminal and keeps the master side, where keys go in and output
 * is gathered in output_. The waiting methods all read through readAvailable, since a program
 * blocked on a full terminal could neither draw further nor exit. waitExit reaps the child and
 * records its status; the destructor kills and reaps a child nobody waited for.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/e2e.h"

namespace {

// The steady clock keeps deadlines right when the system time is changed.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PtySession::PtySession(const std::string& directory,
                       const std::vector<std::string>& arguments, int rows,
                       int columns, const std::vector<std::string>& environment,
                       const std::string& stdoutFile,
                       const std::string& stdinFile) {
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) {
    throw std::runtime_error("forkpty");
  }
  if (pid_ == 0) {
    // The directory is changed first, so relative names for the redirected files are resolved
    // inside it.
    if (chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    if (!stdoutFile.empty()) {
      int fd = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
    if (!stdinFile.empty()) {
      int fd = open(stdinFile.c_str(), O_RDONLY);
      dup2(fd, STDIN_FILENO);
      close(fd);
    }
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execBinary(arguments, environment);
  }
}

PtySession::~PtySession() {
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) {
    close(master_);
  }
}

void PtySession::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the rest is sent in further rounds; on an error
    // the remainder is dropped without a report.
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void PtySession::readAvailable(int timeoutMs) {
  struct pollfd fd {
    master_, POLLIN, 0
  };
  // At most one read is made, as soon as something arrives. A timeout, an error or a closed
  // terminal leaves output_ as it was.
  if (poll(&fd, 1, timeoutMs) <= 0) {
    return;
  }
  char buffer[65536];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
  }
}

void PtySession::drain(int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  for (long long left = timeoutMs; left > 0; left = deadline - nowMs()) {
    readAvailable(static_cast<int>(left));
  }
}

bool PtySession::waitFor(const std::string& text, int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  // The search covers all output since the start, so text shown earlier matches at once, even with
  // a timeout of 0.
  while (output_.find(text) == std::string::npos) {
    long long left = deadline - nowMs();
    if (left <= 0) {
      return false;
    }
    readAvailable(static_cast<int>(left < 50 ? left : 50));
  }
  return true;
}

int PtySession::waitExit(int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  for (;;) {
    // Reading comes before the exit check, because a child stuck on a full terminal would never
    // end.
    readAvailable(20);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Whatever the program wrote last is still in the terminal.
      for (int i = 0; i < 5; ++i) {
        readAvailable(10);
      }
      // A program ended by SIGTERM (15) gives 128 + 15 = 143, apart from the -1 of a timeout.
      status_ =
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (nowMs() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
      return -1;
    }
  }
}

namespace {

std::string formatSettings(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    return "";
  }
  char buffer[64];
  // Four flag words in hexadecimal, then each control character, joined by colons; a descriptor
  // that is no terminal gives an empty string.
  std::snprintf(buffer, sizeof buffer, "%x:%x:%x:%x", t.c_iflag, t.c_oflag,
                t.c_cflag, t.c_lflag);
  std::string out = buffer;
  for (unsigned char c : t.c_cc) {
    std::snprintf(buffer, sizeof buffer, ":%x", c);
    out += buffer;
  }
  return out;
}

}  // namespace

std::string PtySession::settings() const {
  return formatSettings(master_);
}

std::string PtySession::initialSettings() {
  int master = -1;
  int slave = -1;
  // No settings are passed here or to forkpty, so both terminals start from the system's defaults
  // and the two strings can be compared.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return "";
  }
  std::string out = formatSettings(master);
  close(slave);
  close(master);
  return out;
}
