#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/posix_platform.h"
#include "services/runtime/keys.h"

namespace {

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // a refusal of standard output is ignored
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

extern "C" void onBreakSignal(int) {
  postKeyRequests(kBreakRequest);
}

void installBreakSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onBreakSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal()
      : stdoutTty_(::isatty(STDOUT_FILENO) == 1),
        stdinTty_(::isatty(STDIN_FILENO) == 1) {
    installBreakSignals();
    if (stdinTty_) {
      keyFd_ = STDIN_FILENO;
    } else {
      keyFd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      ownsKeyFd_ = keyFd_ >= 0;
    }
    consoleFd_ = stdoutTty_ ? STDOUT_FILENO : keyFd_;
  }
  ~PosixTerminal() override {
    restore();
    if (ownsKeyFd_) {
      ::close(keyFd_);
    }
  }

  bool stdoutIsTerminal() override { return stdoutTty_; }
  bool stdinIsTerminal() override { return stdinTty_; }
  void writeStdout(const char* bytes, std::size_t size) override {
    writeAll(STDOUT_FILENO, bytes, size);
  }
  bool hasConsole() override { return consoleFd_ >= 0; }
  void writeConsole(const char* bytes, std::size_t size) override {
    if (consoleFd_ >= 0) {
      writeAll(consoleFd_, bytes, size);
    }
  }
  TerminalSize consoleSize() override {
    struct winsize size;
    if (consoleFd_ >= 0 && ::ioctl(consoleFd_, TIOCGWINSZ, &size) == 0 &&
        size.ws_row > 0 && size.ws_col > 0) {
      return {size.ws_row, size.ws_col};
    }
    return {25, 80};
  }
  bool consoleIsUtf8() override {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  }
  void enterRawMode() override {
    if (keyFd_ < 0 || raw_ || ::tcgetattr(keyFd_, &saved_) != 0) {
      return;
    }
    struct termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ICRNL | INLCR));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(keyFd_, TCSAFLUSH, &raw) == 0;
  }
  void restore() override {
    if (raw_) {
      ::tcsetattr(keyFd_, TCSAFLUSH, &saved_);
      raw_ = false;
    }
  }
  void discardInput() override {
    if (keyFd_ >= 0) {
      ::tcflush(keyFd_, TCIFLUSH);
    }
  }
  void waitKey() override {
    if (keyFd_ < 0) {
      return;
    }
    struct termios saved;
    bool haveSaved = ::tcgetattr(keyFd_, &saved) == 0;
    if (haveSaved) {
      struct termios raw = saved;
      raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(keyFd_, TCSANOW, &raw);
    }
    char key;
    while (::read(keyFd_, &key, 1) < 0 && errno == EINTR) {
    }
    if (haveSaved) {
      ::tcsetattr(keyFd_, TCSANOW, &saved);
    }
  }

 private:
  bool stdoutTty_;
  bool stdinTty_;
  int keyFd_ = -1;
  bool ownsKeyFd_ = false;
  int consoleFd_ = -1;
  bool raw_ = false;
  struct termios saved_ {};
};

class PosixClock final : public Clock {
 public:
  ClockReading now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    ::localtime_r(&ts.tv_sec, &local);
    ClockReading reading;
    reading.year = local.tm_year + 1900;
    reading.month = local.tm_mon + 1;
    reading.day = local.tm_mday;
    reading.hour = local.tm_hour;
    reading.minute = local.tm_min;
    reading.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    reading.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return reading;
  }
  void sleepMilliseconds(int milliseconds) override {
    struct timespec ts {
      milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  std::int64_t monotonicMilliseconds() override {
    // The coarse clock is read without a system call; its few milliseconds
    // of resolution are plenty for throttling the drawing.
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
  }
};

class PosixPrinter final : public Printer {
 public:
  ~PosixPrinter() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int write(const char* bytes, std::size_t size) override {
    if (fd_ < 0) {
      const char* name = std::getenv("VELMORA_PRINTER");
      fd_ = ::open(name != nullptr && *name != '\0' ? name : "/dev/lp0",
                   O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) {
        return -errno;
      }
    }
    while (size > 0) {
      ssize_t n = ::write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return n < 0 ? -errno : -EIO;
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<Terminal> newPosixTerminal() {
  return std::make_unique<PosixTerminal>();
}
std::unique_ptr<Clock> newPosixClock() {
  return std::make_unique<PosixClock>();
}
std::unique_ptr<Printer> newPosixPrinter() {
  return std::make_unique<PosixPrinter>();
}

PosixPlatform::PosixPlatform()
    : files_(newPosixFileSystem()),
      terminal_(newPosixTerminal()),
      clock_(newPosixClock()),
      printer_(newPosixPrinter()),
      platform_{*files_, *terminal_, *clock_, *printer_} {}

PosixPlatform::~PosixPlatform() = default;
