#include "maintenance/common/memory_budget.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <utility>

#include "maintenance/common/fast_loop_tuning.h"
#include "platform/large_memory.h"
#include "platform/tasks.h"

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kLeastHeadRoom = std::uint64_t{64} << 20;

// A limit less what the program, its stacks and the kernel need beside the
// budget: one quarter, and never less than 64 MiB.
std::uint64_t withHeadRoom(std::uint64_t limit) {
  std::uint64_t room = std::max(limit / 4, kLeastHeadRoom);
  return limit > room ? limit - room : 0;
}

}  // namespace

std::uint64_t smallestMemoryBudget() {
  return kRecordLoopFixedMemory + kScoreJoinLeastMemory;
}

std::uint64_t defaultMemoryBudget(const MemoryLimits& limits,
                                  std::uint64_t reservedAddressSpace) {
  std::optional<std::uint64_t> lowest;
  auto take = [&lowest](std::uint64_t budget) {
    if (!lowest || budget < *lowest) {
      lowest = budget;
    }
  };
  for (const std::optional<std::uint64_t>& limit :
       {limits.cgroup, limits.data, limits.available}) {
    if (limit) {
      take(withHeadRoom(*limit));
    }
  }
  if (limits.addressSpace) {
    std::uint64_t room = withHeadRoom(*limits.addressSpace);
    take(room > reservedAddressSpace ? room - reservedAddressSpace : 0);
  }
  // Below the least that works the run still gets that least: it may then
  // meet a limit, but a budget it cannot work in would fail for sure.
  return std::max(lowest.value_or(kBudgetWithoutLimits),
                  smallestMemoryBudget());
}

std::uint64_t reservedAddressSpace(std::size_t threads) {
  // The pool's threads (one for each core) and those that write and sync
  // beside them, with the room the user file's readers took when they had
  // threads of their own kept: a limit that let a run go on still does.
  constexpr std::size_t kThreadsBeside = 8;
  std::size_t readers = std::min(threads, FastLoopTuning{}.readers);
  return (threads + readers + kThreadsBeside) * threadStackBytes() +
         allocatorReservedBytes();
}

std::optional<std::uint64_t> parseMemorySize(std::string_view text) {
  std::uint64_t number = 0;
  const char* end = text.data() + text.size();
  auto [digitsEnd, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || digitsEnd == text.data() || text.front() < '0' ||
      text.front() > '9') {
    return std::nullopt;
  }
  std::uint64_t unit = 1;
  if (digitsEnd != end) {
    if (end - digitsEnd != 1) {
      return std::nullopt;
    }
    switch (*digitsEnd) {
      case 'K':
      case 'k':
        unit = kKiB;
        break;
      case 'M':
      case 'm':
        unit = kKiB * kKiB;
        break;
      case 'G':
      case 'g':
        unit = kKiB * kKiB * kKiB;
        break;
      default:
        return std::nullopt;
    }
  }
  if (number > UINT64_MAX / unit) {
    return std::nullopt;
  }
  return number * unit;
}

std::string memorySizeText(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, char> kUnits[] = {
      {kKiB * kKiB * kKiB, 'G'}, {kKiB * kKiB, 'M'}, {kKiB, 'K'}};
  for (auto [unit, letter] : kUnits) {
    if (bytes != 0 && bytes % unit == 0) {
      return std::to_string(bytes / unit) + letter;
    }
  }
  return std::to_string(bytes);
}

MemoryOption readMemoryOption(std::string_view value) {
  std::optional<std::uint64_t> bytes = parseMemorySize(value);
  if (!bytes) {
    return {0, "invalid --memory '" + std::string(value) +
                   "': give a size such as 512M (K, M, G count 1024, 1024^2, "
                   "1024^3 bytes)"};
  }
  if (*bytes < smallestMemoryBudget()) {
    return {0, "--memory " + std::string(value) +
                   " is too small: the smallest that works is " +
                   memorySizeText(smallestMemoryBudget())};
  }
  return {*bytes, ""};
}
