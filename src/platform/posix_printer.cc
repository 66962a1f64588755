/*
 * Sends bytes to the configured printer or else the default device, opened on the first write and
 * kept open until destruction.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix_platform.h"

namespace {

constexpr char kDefaultPrinter[] = "/dev/lp0";

// An empty variable counts as unset.
const char* configuredPrinter() {
  const char* name = std::getenv("VELMORA_PRINTER");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

class PosixPrinter final : public Printer {
 public:
  ~PosixPrinter() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  bool present() override {
    // A configured printer that refuses is a failure; a missing default
    // device only means the machine has no printer.
    return configuredPrinter() != nullptr ||
           ::access(kDefaultPrinter, F_OK) == 0;
  }
  int write(const char* bytes, std::size_t size) override {
    if (fd_ < 0) {
      const char* name = configuredPrinter();
      fd_ = ::open(name != nullptr ? name : kDefaultPrinter,
                   O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
      // fd_ stays negative after a failed open, so the next write tries again.
      if (fd_ < 0) {
        return -errno;
      }
    }
    while (size > 0) {
      ssize_t n = ::write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // A write that takes nothing becomes -EIO, as retrying it could loop forever. Bytes sent
      // before a failure are not reported.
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

std::unique_ptr<Printer> newPosixPrinter() {
  return std::make_unique<PosixPrinter>();
}
