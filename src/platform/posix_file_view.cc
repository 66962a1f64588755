#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/file_view.h"

namespace {

// A file another account may write can be cut shorter while it is viewed,
// and a disk can fail under it: the next touch of a page past the new end,
// or of the failed page, raises SIGBUS. The handler puts zero pages over the
// rest of the view that faulted and marks it, so that the touch goes on and
// the owner learns of it; a fault outside every view gets the action that
// was there before. The views live in a fixed table that the handler reads
// without a lock.
struct GuardedRange {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

constexpr std::size_t kGuardedRanges = 64;
GuardedRange guarded[kGuardedRanges];
struct sigaction previousAction;
std::once_flag handlerInstalled;

void onBusError(int signal, siginfo_t* info, void* context) {
  auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardedRange& range : guarded) {
    std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
    std::uintptr_t end = range.end.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) {
      continue;
    }
    auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::uintptr_t from = at & ~(page - 1);
    // mmap is a plain system call, safe in a handler in practice.
    mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    range.faulted.store(true, std::memory_order_release);
    return;
  }
  // Not a view's: as if this handler were not there.
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 &&
      previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL &&
      previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
    return;
  }
  // The fault comes again on return, now with the default action.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &fallback, nullptr);
}

void installHandler() {
  struct sigaction action = {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previousAction);
}

class PosixFileView final : public FileView {
 public:
  PosixFileView(const char* data, std::size_t size, GuardedRange* range)
      : data_(data), size_(size), range_(range) {}
  ~PosixFileView() override {
    range_->begin.store(0, std::memory_order_release);
    range_->end.store(0, std::memory_order_release);
    munmap(const_cast<char*>(data_), size_);
    range_->taken.store(false, std::memory_order_release);
  }
  PosixFileView(const PosixFileView&) = delete;
  PosixFileView& operator=(const PosixFileView&) = delete;

  const char* data() const override { return data_; }
  std::size_t size() const override { return size_; }
  bool faulted() const override {
    return range_->faulted.load(std::memory_order_acquire);
  }

 private:
  const char* data_;
  std::size_t size_;
  GuardedRange* range_;
};

}  // namespace

std::unique_ptr<FileView> newPosixFileView(int fd, std::size_t size,
                                           int* error) {
  if (size == 0) {
    *error = EINVAL;
    return nullptr;
  }
  std::call_once(handlerInstalled, installHandler);
  void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) {
    *error = errno;
    return nullptr;
  }
  auto begin = reinterpret_cast<std::uintptr_t>(at);
  for (GuardedRange& range : guarded) {
    if (range.taken.exchange(true, std::memory_order_acq_rel)) {
      continue;
    }
    // The end first: the handler takes a range only once its begin is set.
    range.faulted.store(false, std::memory_order_relaxed);
    range.end.store(begin + size, std::memory_order_release);
    range.begin.store(begin, std::memory_order_release);
    return std::make_unique<PosixFileView>(static_cast<const char*>(at), size,
                                           &range);
  }
  munmap(at, size);
  *error = EMFILE;
  return nullptr;
}
