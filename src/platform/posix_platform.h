// The real platform on Linux and other POSIX systems.
#ifndef VELMORA_PLATFORM_POSIX_PLATFORM_H_
#define VELMORA_PLATFORM_POSIX_PLATFORM_H_

#include <memory>
#include <string>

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
/// A file system whose directory is the one at `path`, as it was then.
std::unique_ptr<FileSystem> newPosixFileSystemAt(const std::string& path);
std::unique_ptr<PosixConsole> newPosixConsole();
std::unique_ptr<Clock> newPosixClock();
/// The printer named by VELMORA_PRINTER (default /dev/lp0), appended to.
std::unique_ptr<Printer> newPosixPrinter();

/// 0 when this process may add names to the current directory, else the
/// errno value that says why not (EROFS for a read-only mount).
int currentDirectoryWriteError();

#endif  // VELMORA_PLATFORM_POSIX_PLATFORM_H_
