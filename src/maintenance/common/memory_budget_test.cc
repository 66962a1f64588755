/*
 * Table-driven tests of the memory budget arithmetic: text to bytes and back, the option's
 * refusals, and the default worked out from a set of limits. Limits are passed in as plain values,
 * so the expected budgets do not depend on the machine running the tests. The floor is taken from
 * `smallestMemoryBudget()` and stack sizes from `threadStackBytes()`, so those expectations follow
 * the code when either changes.
 */
#include "maintenance/common/memory_budget.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "platform/tasks.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// `std::nullopt` marks a text that must be refused, which keeps it apart from "0", a valid size of
// zero bytes.
struct SizeCase {
  const char* text;
  std::optional<std::uint64_t> bytes;
};

// Refusals arise at different steps: "0x10M" reads as 0 with "x10M" left over, more than one unit
// letter; "1T" leaves a single letter that is no unit; "17179869184G" parses, then fails the
// overflow check before multiplying.
const SizeCase kSizes[] = {
    {"0", 0},
    {"1048576", kMiB},  // digits alone are bytes
    {"512K", 512 * 1024},
    {"512k", 512 * 1024},
    {"64M", 64 * kMiB},
    {"64m", 64 * kMiB},
    {"2G", 2 * kGiB},
    {"2g", 2 * kGiB},
    {"0064M", 64 * kMiB},
    {"17179869183G", 17179869183 * kGiB},  // the largest G that fits
    {"18446744073709551615", UINT64_MAX},
    // Refused:
    {"", std::nullopt},
    {"M", std::nullopt},
    {"-1M", std::nullopt},
    {"+1M", std::nullopt},
    {" 1M", std::nullopt},
    {"1M ", std::nullopt},
    {"1 M", std::nullopt},
    {"1.5G", std::nullopt},
    {"1MB", std::nullopt},
    {"1MiB", std::nullopt},
    {"1T", std::nullopt},
    {"1b", std::nullopt},
    {"17179869184G", std::nullopt},          // 2^64 bytes
    {"18446744073709551616", std::nullopt},  // one past the largest
    {"0x10M", std::nullopt},
};

TEST(MemoryBudgetTest, SizesAreCountedInPowersOf1024) {
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseMemorySize(c.text), c.bytes);
  }
}

TEST(MemoryBudgetTest, SizeTextsUseTheLargestUnitThatDivides) {
  const std::pair<std::uint64_t, const char*> kTexts[] = {
      {21 * kMiB, "21M"}, {2 * kGiB, "2G"},         {1536 * 1024, "1536K"},
      {1000, "1000"},     {kGiB + 1, "1073741825"}, {0, "0"}};
  for (auto [bytes, text] : kTexts) {
    EXPECT_EQ(memorySizeText(bytes), text) << bytes;
    // Reading the text back must give the same bytes, so printing may never round: 1 GiB + 1 has
    // no unit that divides it and stays in bytes.
    EXPECT_EQ(parseMemorySize(text), bytes) << text;
  }
}

TEST(MemoryBudgetTest, TheOptionTakesASizeNoSmallerThanTheLeastThatWorks) {
  std::uint64_t least = smallestMemoryBudget();
  std::string leastText = memorySizeText(least);
  EXPECT_EQ(readMemoryOption(leastText).bytes, least);
  EXPECT_EQ(readMemoryOption(leastText).refusal, "");
  EXPECT_EQ(readMemoryOption("64M").bytes, 64 * kMiB);

  // One byte under the least pins the boundary as inclusive; the refusal repeats the value as
  // typed, not converted to a unit.
  EXPECT_EQ(readMemoryOption(std::to_string(least - 1)).refusal,
            "--memory " + std::to_string(least - 1) +
                " is too small: the smallest that works is " + leastText);
  // A number meant as mebibytes is bytes: refused, and the line says why.
  EXPECT_EQ(
      readMemoryOption("512").refusal,
      "--memory 512 is too small: the smallest that works is " + leastText);
  EXPECT_EQ(readMemoryOption("lots").refusal,
            "invalid --memory 'lots': give a size such as 512M (K, M, G "
            "count 1024, 1024^2, 1024^3 bytes)");
}

TEST(MemoryBudgetTest, TheDefaultIsTheLowestLimitLessItsHeadRoom) {
  struct BudgetCase {
    const char* name;
    MemoryLimits limits;  ///< cgroup, address space, data, available
    std::uint64_t budget;
  };
  constexpr std::nullopt_t kNone = std::nullopt;
  std::uint64_t least = smallestMemoryBudget();
  // Head room is the larger of a quarter and 64 MiB: 24 GiB gives 18 GiB, while 200 MiB, whose
  // quarter is only 50 MiB, gives 136 MiB. With several limits the lowest result wins: 3, 6 and
  // 0.75 GiB give 768 MiB.
  const BudgetCase kBudgets[] = {
      {"a machine with room", {kNone, kNone, kNone, 24 * kGiB}, 18 * kGiB},
      {"a container's cgroup below what the machine has",
       {2 * kGiB, kNone, kNone, 24 * kGiB},
       1536 * kMiB},
      {"ulimit -v 1000000 (KiB)",
       {kNone, 1000000 * 1024, kNone, 24 * kGiB},
       750000 * 1024},
      {"RLIMIT_DATA the lowest", {4 * kGiB, 8 * kGiB, kGiB, kNone}, 768 * kMiB},
      {"a small limit keeps at least 64 MiB of head room",
       {200 * kMiB, kNone, kNone, 24 * kGiB},
       136 * kMiB},
      {"a limit under the least that works gives the least",
       {70 * kMiB, kNone, kNone, kNone},
       least},
      {"a limit under the head room itself",
       {16 * kMiB, kNone, kNone, kNone},
       least},
      {"nothing found", {kNone, kNone, kNone, kNone}, kBudgetWithoutLimits},
  };
  for (const BudgetCase& c : kBudgets) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultMemoryBudget(c.limits), c.budget);
  }
  // What the threads reserve comes off the address space alone.
  std::uint64_t reserved = 200 * kMiB;
  EXPECT_EQ(
      defaultMemoryBudget({kNone, 1000000 * 1024, kNone, 24 * kGiB}, reserved),
      750000 * 1024 - reserved);
  EXPECT_EQ(defaultMemoryBudget({2 * kGiB, kNone, kNone, 24 * kGiB}, reserved),
            1536 * kMiB);
  // 200 MiB less head room is 136 MiB, under the 200 MiB reserved; the subtraction stops at 0
  // instead of wrapping round, and the floor then applies.
  EXPECT_EQ(defaultMemoryBudget({kNone, 200 * kMiB, kNone, kNone}, reserved),
            least);
  // Every thread's stack and the shared heaps: a stack for each core's
  // thread of the pool and, up to eight, for a reader of the user file.
  EXPECT_GE(reservedAddressSpace(1), 2 * (64 * kMiB));
  // Taking the difference cancels what does not depend on the thread count; four threads add four
  // stacks and four for readers.
  EXPECT_EQ(reservedAddressSpace(4) - reservedAddressSpace(0),
            8 * threadStackBytes());
  // Readers are already at their cap of eight with 8 threads, so going to 16 adds only the eight
  // pool stacks.
  EXPECT_EQ(reservedAddressSpace(16) - reservedAddressSpace(8),
            8 * threadStackBytes());
}

}  // namespace
