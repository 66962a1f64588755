// Memory for a run's large arrays and file images: in huge pages where the
// system gives them (lookups all over a few hundred MiB miss the TLB
// otherwise), not cleared first, and handed straight back to the system.
#ifndef VELMORA_PLATFORM_LARGE_MEMORY_H_
#define VELMORA_PLATFORM_LARGE_MEMORY_H_

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

/// `bytes` of memory, not cleared: from the heap when small, else aligned
/// for huge pages and offered them. Throws std::bad_alloc. Freed by
/// `freeLarge`.
void* allocateLarge(std::size_t bytes);
void freeLarge(void* memory);

/// Has the C library take large blocks straight from the system and give
/// them back when freed; it otherwise raises its threshold as large blocks
/// are freed and keeps the next ones in its heaps, where a run's peak grows
/// by what its threads freed. Under an address-space limit its threads
/// also share a few heaps, whose reservations would take that space. Once
/// per run, before its large blocks and threads.
void tuneAllocatorForLargeBlocks();

/// The address space the C library's heaps may reserve beside what is
/// allocated once tuned: under an address-space limit, the few heaps its
/// threads share.
std::uint64_t allocatorReservedBytes();

/// An allocator over `allocateLarge`, for the large arrays.
template <class T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}  // NOLINT: allocators convert

  T* allocate(std::size_t n) {
    return static_cast<T*>(allocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) { freeLarge(p); }
  /// An element a vector grows by is not cleared: what is read of it is
  /// first written.
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

/// Bytes in large memory that are not cleared first: a read fills them.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer() { freeLarge(data_); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  operator std::string_view() const {  // NOLINT: read as a view throughout
    return std::string_view(data_, size_);
  }
  /// Room for `capacity` bytes, keeping those held.
  void reserve(std::size_t capacity);
  /// REQUIRES: size <= capacity().
  void resize(std::size_t size) { size_ = size; }
  /// Gives the memory back.
  void clear();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

#endif  // VELMORA_PLATFORM_LARGE_MEMORY_H_
