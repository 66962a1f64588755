/*
 * Checks large memory by writing to what it hands out: raw blocks filled to the last byte, a
 * buffer carried from small to large memory, and a vector grown one element at a time.
 */
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Large blocks are aligned for huge pages; small ones come from the heap.
TEST(LargeMemoryTest, LargeBlocksAreAlignedForHugePages) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  for (std::size_t bytes :
       {std::size_t{1}, std::size_t{4096}, 4 * kHugePage, 4 * kHugePage + 1}) {
    SCOPED_TRACE(bytes);
    void* p = allocateLarge(bytes);
    ASSERT_NE(p, nullptr);
    if (bytes >= 2 * kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePage, 0u);
    }
    std::memset(p, 0x5A, bytes);  // all of it is ours
    freeLarge(p);
  }
  // The destructor of a LargeBuffer that never reserved anything makes this same call, so null
  // must be accepted.
  freeLarge(nullptr);
}

TEST(LargeMemoryTest, ABufferKeepsItsBytesAsItGrows) {
  LargeBuffer buffer;
  EXPECT_EQ(buffer.capacity(), 0u);
  buffer.reserve(10);
  std::memcpy(buffer.data(), "0123456789", 10);
  // `reserve` only makes room; the copied bytes count as held, and so must survive the next
  // `reserve`, once the size covers them.
  buffer.resize(10);
  buffer.reserve(5 << 20);  // into large memory
  EXPECT_GE(buffer.capacity(), std::size_t{5} << 20);
  EXPECT_EQ(std::string_view(buffer), "0123456789");
  buffer.reserve(4);  // never shrinks
  EXPECT_EQ(std::string_view(buffer), "0123456789");
  buffer.clear();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(LargeMemoryTest, AVectorInLargeMemory) {
  tuneAllocatorForLargeBlocks();
  LargeVector<std::uint64_t> numbers;
  // 2^20 numbers of 8 bytes come to 8 MiB, so growth moves the elements through ever larger
  // blocks.
  for (std::uint64_t i = 0; i < (1u << 20); ++i) {
    numbers.push_back(i * 3);
  }
  EXPECT_EQ(numbers[12345], 12345u * 3);
  EXPECT_EQ(numbers.back(), ((1u << 20) - 1) * std::uint64_t{3});
}

}  // namespace
