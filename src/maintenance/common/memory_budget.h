// The run's memory budget: its default from the limits the system sets,
// the size of --memory, and the smallest budget a run can work in. The
// budget counts what the run itself takes (buffers, tables, every thread's
// share); the program and its libraries are not part of it.
#ifndef VELMORA_MAINTENANCE_COMMON_MEMORY_BUDGET_H_
#define VELMORA_MAINTENANCE_COMMON_MEMORY_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/memory_limits.h"
#include "services/files/spooled_stream.h"

/// What the record loop needs whatever the size of the files: the longest
/// user window, the read-ahead regions and the writer's blocks.
constexpr std::uint64_t kRecordLoopFixedMemory = std::uint64_t{20} << 20;

/// What the record of a run with --archive holds in memory whatever the
/// number of users: a block of each of its streams (the dropped, the
/// spared, the report).
constexpr std::uint64_t kRunRecordMemory = 3 * std::uint64_t{kSpoolMemory};

/// The least the score carry-over spills with: a few blocks of each of
/// its runs in memory at once.
constexpr std::uint64_t kScoreJoinLeastMemory = std::uint64_t{1} << 20;

/// The budget when no limit at all can be learned.
constexpr std::uint64_t kBudgetWithoutLimits = std::uint64_t{1} << 30;

/// The least a run works in: the record loop's fixed need and the least
/// the score carry-over can spill with.
std::uint64_t smallestMemoryBudget();

/// The default budget: each limit found less its head room (a quarter, and
/// at least 64 MiB, for the program, its stacks and the kernel's caches),
/// the lowest of them; never below `smallestMemoryBudget()`. The limit of
/// address space is also less `reservedAddressSpace`, what the run's
/// threads reserve beside what it uses.
std::uint64_t defaultMemoryBudget(const MemoryLimits& limits,
                                  std::uint64_t reservedAddressSpace = 0);

/// The address space a run on `threads` threads reserves beside what it
/// uses: the stacks of those threads and of the few beside them, and the
/// C library's heaps.
std::uint64_t reservedAddressSpace(std::size_t threads);

/// The bytes of a size: decimal digits, then optionally K, M or G (either
/// case) for 1024, 1024^2 or 1024^3, as sort(1) counts; digits alone are
/// bytes. Nothing else is a size (no sign, space, fraction or second
/// letter); none either when it exceeds 2^64 - 1.
std::optional<std::uint64_t> parseMemorySize(std::string_view text);

/// A size as a person writes it: the largest of G, M and K that divides it
/// ("512M", "1536K"), or the bytes.
std::string memorySizeText(std::uint64_t bytes);

/// What `--memory VALUE` gives: the budget, or why it is refused (not a
/// size, or below the smallest that works, which it names) for one line on
/// standard error.
struct MemoryOption {
  std::uint64_t bytes = 0;
  std::string refusal;  ///< empty when the value is taken
};
MemoryOption readMemoryOption(std::string_view value);

#endif  // VELMORA_MAINTENANCE_COMMON_MEMORY_BUDGET_H_
