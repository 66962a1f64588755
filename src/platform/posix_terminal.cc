#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix_platform.h"

namespace {

constexpr int kDrawTickMilliseconds = 100;

// False when the descriptor refused some of the bytes.
bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The keyboard's events, set by the signal handlers and the key reader and
// taken by the run. A lock-free atomic, so handlers may set it.
std::atomic<unsigned> gEvents{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

void postEvents(unsigned events) noexcept {
  gEvents.fetch_or(events, std::memory_order_relaxed);
}

extern "C" void onBreakSignal(int) {
  postEvents(kBreakSignal);
}

// What the stop and crash handlers need to give the terminal back; static,
// as only static storage is in a handler's reach. It is written with `raw`
// off, so a handler never reads a half-written `saved`.
struct HandBack {
  int keyFd = -1;
  int drawFd = -1;  ///< where the screen is drawn, or -1
  struct termios saved {};
  std::atomic<bool> raw{false};         ///< `saved` must be put back
  std::atomic<bool> handedBack{false};  ///< a stop put it back meanwhile
};
HandBack gHandBack;

constexpr char kShowCursor[] = "\x1b[?25h\x1b[0m";

// Whether a logger takes connections at the socket syslog(3) writes to,
// by either kind of socket it tries.
bool systemLogListens() {
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, _PATH_LOG, sizeof address.sun_path - 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      continue;
    }
    bool connected =
        ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address),
                  sizeof address) == 0;
    ::close(fd);
    if (connected) {
      return true;
    }
  }
  return false;
}

// Only async-signal-safe calls.
void handBackTerminal() {
  if (gHandBack.raw.exchange(false)) {
    ::tcsetattr(gHandBack.keyFd, TCSANOW, &gHandBack.saved);
    gHandBack.handedBack.store(true);
  }
  if (gHandBack.drawFd >= 0) {
    ssize_t ignored =
        ::write(gHandBack.drawFd, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
}

extern "C" void onCrashSignal(int signal) {
  int savedErrno = errno;
  handBackTerminal();
  // Installed with SA_RESETHAND: this dies as the signal would, at once or,
  // for a fault, when the instruction runs again.
  ::raise(signal);
  errno = savedErrno;
}

extern "C" void onStopSignal(int) {
  int savedErrno = errno;
  handBackTerminal();
  // SIGSTOP, not SIGTSTP: the kernel drops a SIGTSTP sent to an orphaned
  // process group, as a run started outside a job-control shell is.
  ::raise(SIGSTOP);
  errno = savedErrno;
}

extern "C" void onContinueSignal(int) {
  postEvents(kContinueSignal);
}

void installSignal(int signal, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void installSignals() {
  // No SA_RESTART: a break must interrupt the end prompt's wait.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    installSignal(signal, onBreakSignal, 0);
  }
  // A reader of the report that went away refuses the write; the run goes on.
  ::signal(SIGPIPE, SIG_IGN);
  // Past the file size limit (ulimit -f) a write then fails with EFBIG,
  // which the run reports naming the file, instead of dying without a word.
  ::signal(SIGXFSZ, SIG_IGN);
  for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    installSignal(signal, onCrashSignal, static_cast<int>(SA_RESETHAND));
  }
  installSignal(SIGTSTP, onStopSignal, SA_RESTART);
  installSignal(SIGCONT, onContinueSignal, SA_RESTART);
}

struct termios rawSettings(const struct termios& cooked) {
  struct termios raw = cooked;
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ICRNL | INLCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

class PosixTerminal final : public PosixConsole {
 public:
  PosixTerminal()
      : stdoutTty_(::isatty(STDOUT_FILENO) == 1),
        stdinTty_(::isatty(STDIN_FILENO) == 1) {
    if (stdinTty_) {
      keyFd_ = STDIN_FILENO;
    } else {
      keyFd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      ownsKeyFd_ = keyFd_ >= 0;
    }
    consoleFd_ = stdoutTty_ ? STDOUT_FILENO : keyFd_;
    gHandBack.keyFd = keyFd_;
    gHandBack.drawFd = stdoutTty_ ? STDOUT_FILENO : -1;
    installSignals();
  }
  ~PosixTerminal() override {
    restore();
    if (ownsKeyFd_) {
      ::close(keyFd_);
    }
  }

  bool stdoutIsTerminal() override { return stdoutTty_; }
  bool stdinIsTerminal() override { return stdinTty_; }
  bool writeStdout(const char* bytes, std::size_t size) override {
    return writeAll(STDOUT_FILENO, bytes, size);
  }
  bool writeStderr(const char* bytes, std::size_t size) override {
    return writeAll(STDERR_FILENO, bytes, size);
  }
  bool stderrIsConsole() override {
    struct stat err;
    struct stat console;
    return consoleFd_ >= 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           ::fstat(consoleFd_, &console) == 0 && err.st_dev == console.st_dev &&
           err.st_ino == console.st_ino && err.st_rdev == console.st_rdev;
  }
  bool stderrIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }
  int stderrColumns() override {
    struct winsize size;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
      return 0;
    }
    return size.ws_col;
  }
  bool writeSystemLog(bool warning, const std::string& line) override {
    // syslog(3) drops the line without a word when nothing listens at the
    // log socket; a connect of our own tells whether something does.
    if (!systemLogListens()) {
      return false;
    }
    ::openlog("velmora-maint", LOG_PID, LOG_USER);
    ::syslog(warning ? LOG_WARNING : LOG_INFO, "%s", line.c_str());
    ::closelog();
    return true;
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
    // A run in the background leaves the terminal to its owner; a SIGCONT
    // after `fg` comes back here.
    if (keyFd_ < 0 || ::tcgetpgrp(keyFd_) != ::getpgrp()) {
      return;
    }
    bool first = !raw_;
    if (first || gHandBack.handedBack.load()) {
      // The settings to put back are those the terminal had when it was
      // handed to us, now or after a stop.
      struct termios current;
      if (::tcgetattr(keyFd_, &current) != 0) {
        return;
      }
      gHandBack.raw.store(false);
      saved_ = current;
      gHandBack.saved = current;
      gHandBack.handedBack.store(false);
    }
    struct termios raw = rawSettings(saved_);
    // Keys typed before the run took the terminal are not requests.
    if (::tcsetattr(keyFd_, first ? TCSAFLUSH : TCSANOW, &raw) != 0) {
      return;
    }
    raw_ = true;
    gHandBack.raw.store(true);
    startReader();
  }
  void restore() override {
    stopReader();
    if (raw_) {
      gHandBack.raw.store(false);
      ::tcsetattr(keyFd_, TCSAFLUSH, &saved_);
      raw_ = false;
    }
  }
  void discardInput() override {
    {
      std::lock_guard<std::mutex> lock(typedMutex_);
      typed_.clear();
    }
    if (keyFd_ >= 0) {
      ::tcflush(keyFd_, TCIFLUSH);
    }
  }
  void waitKey() override {
    // The key is ours to read, not the handler's.
    stopReader();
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
    // A break signal ends the wait as a key would; a SIGCONT does not.
    char key;
    while ((gEvents.load() & kBreakSignal) == 0 &&
           ::read(keyFd_, &key, 1) < 0 && errno == EINTR) {
    }
    if (haveSaved) {
      ::tcsetattr(keyFd_, TCSANOW, &saved);
    }
  }

  const std::atomic<unsigned>& events() override { return gEvents; }
  KeyboardInput take() override {
    KeyboardInput input;
    input.events = gEvents.exchange(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(typedMutex_);
    input.keys.swap(typed_);
    return input;
  }
  void stop() override { stopReader(); }

 private:
  // Reads key bytes as they come and posts that they wait, so that the
  // statement check stays a flag test.
  void startReader() {
    if (reader_.joinable() || ::pipe2(wake_, O_CLOEXEC) != 0) {
      return;
    }
    // Signals go to the main thread, whose waits they must interrupt.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      reader_ = std::thread([this] { readKeys(); });
    } catch (const std::system_error&) {
      closeWake();  // without a thread the run simply has no keys
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  void stopReader() {
    if (!reader_.joinable()) {
      return;
    }
    char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
    closeWake();
  }
  void closeWake() {
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
  }
  void readKeys() {
    struct pollfd fds[2] = {{keyFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      // Draws are throttled and happen at prints; the tick shows the last
      // print of a burst even while the run is busy with no print at all.
      int ready = ::poll(fds, 2, kDrawTickMilliseconds);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (ready == 0) {
        postEvents(kDrawTickEvent);
        continue;
      }
      if (fds[1].revents != 0) {
        return;
      }
      unsigned char keys[64];
      ssize_t n = ::read(keyFd_, keys, sizeof keys);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n <= 0) {
        return;  // the terminal hung up
      }
      {
        std::lock_guard<std::mutex> lock(typedMutex_);
        typed_.append(reinterpret_cast<const char*>(keys),
                      static_cast<std::size_t>(n));
      }
      postEvents(kKeysTyped);
    }
  }

  bool stdoutTty_;
  bool stdinTty_;
  int keyFd_ = -1;
  bool ownsKeyFd_ = false;
  int consoleFd_ = -1;
  bool raw_ = false;
  struct termios saved_ {};
  std::thread reader_;
  int wake_[2] = {-1, -1};
  std::mutex typedMutex_;
  std::string typed_;  ///< bytes read and not yet taken
};

}  // namespace

std::unique_ptr<PosixConsole> newPosixConsole() {
  return std::make_unique<PosixTerminal>();
}
