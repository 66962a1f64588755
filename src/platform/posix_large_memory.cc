#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/large_memory.h"

namespace {

// Where huge pages begin; smaller blocks gain nothing from the alignment.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* allocateLarge(std::size_t bytes) {
  if (bytes < 2 * kHugePage) {
    void* p = std::malloc(bytes);
    if (p == nullptr) {
      throw std::bad_alloc();
    }
    return p;
  }
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, bytes) != 0) {
    throw std::bad_alloc();
  }
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void freeLarge(void* memory) {
  std::free(memory);
}

void tuneAllocatorForLargeBlocks() {
#ifdef M_MMAP_THRESHOLD
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
#ifdef M_ARENA_MAX
  // Each thread's own arena reserves 64 MiB of address space: under an
  // address-space limit a pool of threads would take most of it for heaps
  // they hardly use, so they share two.
  struct rlimit space;
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 2);
  }
#endif
}

std::uint64_t allocatorReservedBytes() {
  // Two heaps of 64 MiB (glibc's largest on 64-bit systems), as tuned.
  return std::uint64_t{2} * (std::uint64_t{64} << 20);
}

void LargeBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  char* bigger = static_cast<char*>(allocateLarge(capacity));
  if (size_ > 0) {
    std::memcpy(bigger, data_, size_);
  }
  freeLarge(data_);
  data_ = bigger;
  capacity_ = capacity;
}

void LargeBuffer::clear() {
  freeLarge(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}
