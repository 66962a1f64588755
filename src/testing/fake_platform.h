// Test doubles for the platform: a terminal that records what is written, a
// keyboard the test types on, a clock that is set by hand and ticks when read
// and a printer that records; files stay real (see temp_directory.h).
#ifndef VELMORA_TESTING_FAKE_PLATFORM_H_
#define VELMORA_TESTING_FAKE_PLATFORM_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "testing/temp_directory.h"

class FakeTerminal final : public Terminal {
 public:
  bool stdoutIsTerminal() override { return stdoutTerminal; }
  bool stdinIsTerminal() override { return stdinTerminal; }
  bool writeStdout(const char* bytes, std::size_t size) override {
    stdoutBytes.append(bytes, size);
    return true;
  }
  bool writeStderr(const char* bytes, std::size_t size) override {
    stderrBytes.append(bytes, size);
    return true;
  }
  bool stderrIsConsole() override { return stderrConsole; }
  bool stderrIsTerminal() override { return stderrTerminal || stderrConsole; }
  int stderrColumns() override { return stderrWidth; }
  bool writeSystemLog(bool warning, const std::string& line) override {
    systemLog.emplace_back(warning, line);
    return systemLogListens;
  }
  bool hasConsole() override { return console; }
  void writeConsole(const char* bytes, std::size_t size) override {
    consoleBytes.append(bytes, size);
  }
  TerminalSize consoleSize() override { return consoleGrid; }
  bool consoleIsUtf8() override { return utf8; }
  void enterRawMode() override { ++rawModeEntered; }
  void restore() override { ++restored; }
  void discardInput() override { ++inputDiscarded; }
  void waitKey() override { ++keysAwaited; }

  bool stdoutTerminal = false;
  bool stdinTerminal = false;
  bool console = false;
  bool stderrConsole = false;
  bool stderrTerminal = false;
  int stderrWidth = 0;  ///< what stderrColumns answers
  bool utf8 = true;
  TerminalSize consoleGrid{25, 80};
  std::string stdoutBytes;
  std::string stderrBytes;
  std::vector<std::pair<bool, std::string>> systemLog;  ///< warning, line
  bool systemLogListens = true;  ///< what writeSystemLog answers
  std::string consoleBytes;
  int rawModeEntered = 0;
  int restored = 0;
  int inputDiscarded = 0;
  int keysAwaited = 0;
};

/// Hands over what the test typed and signalled, as the reader thread would.
class FakeKeyboard final : public Keyboard {
 public:
  const std::atomic<unsigned>& events() override { return events_; }
  KeyboardInput take() override;
  void stop() override { ++stopped; }
  /// As if `keys` were typed at the console.
  void type(std::string_view keys);
  /// As if the platform saw `events` (KeyboardEvent bits).
  void signal(unsigned events);
  int stopped = 0;

 private:
  std::atomic<unsigned> events_{0};
  std::string typed_;
};

/// Reads as `reading`; each read advances it by `tickHundredths`. The
/// monotonic count ticks as well, by `tickHundredths` and by every sleep.
class FakeClock final : public Clock {
 public:
  ClockReading now() override;
  void sleepMilliseconds(int milliseconds) override;
  std::int64_t monotonicMilliseconds() override;
  ClockReading reading;
  int tickHundredths = 0;
  long sleptMilliseconds = 0;
  /// Called after each sleep, as if something happened meanwhile (a key).
  std::function<void()> onSleep;
  std::int64_t monotonic = 0;
};

class FakePrinter final : public Printer {
 public:
  int write(const char* bytes, std::size_t size) override;
  bool present() override { return connected; }
  std::string bytes;
  bool connected = true;
  int failWith = 0;  ///< errno to refuse with, 0 to take everything
};

/// A platform of fakes over the real file system of the current directory.
struct FakePlatform {
  FakePlatform();
  std::unique_ptr<FileSystem> files;
  FakeTerminal terminal;
  FakeKeyboard keyboard;
  FakeClock clock;
  FakePrinter printer;
  Platform platform;
};

#endif  // VELMORA_TESTING_FAKE_PLATFORM_H_
