// The real platform on Linux and other POSIX systems.
#ifndef VELMORA_PLATFORM_POSIX_PLATFORM_H_
#define VELMORA_PLATFORM_POSIX_PLATFORM_H_

#include <memory>

#include "platform/platform.h"

/// The controlling terminal and its keyboard, which share its raw mode: keys
/// are read only while the terminal is raw.
class PosixConsole : public Terminal, public Keyboard {};

/// Owns the POSIX implementations of every platform interface.
class PosixPlatform {
 public:
  PosixPlatform();
  ~PosixPlatform();
  Platform& platform() { return platform_; }

 private:
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<PosixConsole> console_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Printer> printer_;
  Platform platform_;
};

std::unique_ptr<FileSystem> newPosixFileSystem();
std::unique_ptr<PosixConsole> newPosixConsole();
std::unique_ptr<Clock> newPosixClock();
/// The printer named by VELMORA_PRINTER (default /dev/lp0), appended to.
std::unique_ptr<Printer> newPosixPrinter();

#endif  // VELMORA_PLATFORM_POSIX_PLATFORM_H_
