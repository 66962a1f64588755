// How much memory the system lets this process use: the limits of its
// control group and of the process itself, and what the machine has free.
// Each is found or not; what to make of them is the services' business.
#ifndef VELMORA_PLATFORM_MEMORY_LIMITS_H_
#define VELMORA_PLATFORM_MEMORY_LIMITS_H_

#include <cstdint>
#include <optional>
#include <string>

/// Bytes, each present only where a limit was found.
struct MemoryLimits {
  /// The lowest `memory.max` or `memory.high` (cgroup v2), or
  /// `memory.limit_in_bytes` (v1), of the process's own cgroup and those
  /// above it.
  std::optional<std::uint64_t> cgroup;
  /// The soft RLIMIT_AS: address space, reserved mappings and stacks too.
  std::optional<std::uint64_t> addressSpace;
  /// The soft RLIMIT_DATA.
  std::optional<std::uint64_t> data;
  /// `MemAvailable` of /proc/meminfo: what can be had without swapping.
  std::optional<std::uint64_t> available;
};

/// The limits in force for this process now.
MemoryLimits findMemoryLimits();

/// The cgroup limit and the available memory as read from a tree under
/// `root` laid out as the system's (`root`/proc/self/cgroup,
/// `root`/proc/self/mountinfo, `root`/proc/meminfo and the cgroup mounts it
/// names, taken under `root`); the process limits are left out. An empty
/// root reads the system's own files.
MemoryLimits findMemoryLimitsUnder(const std::string& root);

#endif  // VELMORA_PLATFORM_MEMORY_LIMITS_H_
