/*
 * Tests the search for limits in two ways, by where each limit comes from. Limits kept in files
 * are read from small trees written to a temporary directory, one for each row of a table, through
 * `findMemoryLimitsUnder`. Limits set on a process are tried in a forked child, which lowers its
 * own, calls `findMemoryLimits` and sends the answer back through a pipe. The test process thus
 * keeps its own limits, and one child's settings do not reach the next.
 */
#include "platform/memory_limits.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>

#include "gtest/gtest.h"
#include "testing/temp_directory.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check for `__has_feature` stands on a line of its own, above its use: a preprocessor that
// lacks it could not parse the call, even behind `defined(...) &&`.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr std::uint64_t kMiB = 1024 * 1024;

// The mounts of a system with both hierarchies, as mountinfo shows them.
const char kHybridMounts[] =
    "25 1 0:22 / / rw - ext4 /dev/root rw\n"
    "30 25 0:26 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "31 30 0:27 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
    "35 30 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";

struct TreeCase {
  const char* name;
  // A file left out reads as empty text, which counts as no limit, so a row lists just the files
  // that matter to it. Paths have no leading slash: joining an absolute path with `/` would drop
  // the temporary root and name a real system file.
  std::map<std::string, std::string> files;  ///< path under the root: text
  // Expected results in bytes; `nullopt` means that nothing must be found, which differs from a
  // limit of 0.
  std::optional<std::uint64_t> cgroup;
  std::optional<std::uint64_t> available;
};

// Every row a layout of /proc and the cgroup mounts met on some system.
const TreeCase kTrees[] = {
    {"v2 leaf limit",
     {{"proc/self/cgroup", "0::/app/run\n"},
      {"proc/self/mountinfo",
       "40 1 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
      {"sys/fs/cgroup/app/run/memory.max", "1073741824\n"},
      {"sys/fs/cgroup/app/memory.max", "max\n"},
      {"proc/meminfo", "MemTotal: 999 kB\nMemAvailable:   2048 kB\n"}},
     1024 * kMiB,
     2 * kMiB},
    {"v2 parent lower than the leaf, high lower than max",
     {{"proc/self/cgroup", "0::/app/run\n"},
      {"proc/self/mountinfo",
       "40 1 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
      {"sys/fs/cgroup/app/run/memory.max", "max\n"},
      {"sys/fs/cgroup/app/run/memory.high", "629145600\n"},
      {"sys/fs/cgroup/app/memory.max", "734003200\n"}},
     600 * kMiB,
     std::nullopt},
    {"v2 without any limit",
     {{"proc/self/cgroup", "0::/user.slice\n"},
      {"proc/self/mountinfo",
       "40 1 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
      {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
      {"sys/fs/cgroup/user.slice/memory.high", "max\n"}},
     std::nullopt,
     std::nullopt},
    {"container: its own cgroup is the namespace's root",
     {{"proc/self/cgroup", "0::/\n"},
      {"proc/self/mountinfo",
       "40 1 0:30 / /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
      {"sys/fs/cgroup/memory.max", "268435456\n"}},
     256 * kMiB,
     std::nullopt},
    {"bind mount of a part of the hierarchy",
     {{"proc/self/cgroup", "0::/pods/pod7/box\n"},
      {"proc/self/mountinfo",
       "40 1 0:30 /pods/pod7 /cg rw - cgroup2 cgroup2 rw\n"},
      {"cg/box/memory.max", "max\n"},
      {"cg/memory.max", "536870912\n"}},
     512 * kMiB,
     std::nullopt},
    {"a mount point with a space, escaped",
     {{"proc/self/cgroup", "0::/a\n"},
      {"proc/self/mountinfo",
       "40 1 0:30 / /my\\040cgroup rw - cgroup2 cgroup2 rw\n"},
      {"my cgroup/a/memory.max", "104857600\n"}},
     100 * kMiB,
     std::nullopt},
    {"v1 memory controller among others on its line",
     {{"proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory,hugetlb:/app\n"},
      {"proc/self/mountinfo",
       "35 30 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup "
       "rw,memory,hugetlb\n"},
      {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "209715200\n"},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
     200 * kMiB,
     std::nullopt},
    {"v1 with the kernel's no-limit value only",
     {{"proc/self/cgroup", "4:memory:/app\n0::/\n"},
      {"proc/self/mountinfo", kHybridMounts},
      {"sys/fs/cgroup/memory/app/memory.limit_in_bytes",
       "9223372036854771712\n"}},
     std::nullopt,
     std::nullopt},
    {"hybrid: the lower of the two hierarchies",
     {{"proc/self/cgroup", "4:memory:/app\n0::/app\n"},
      {"proc/self/mountinfo", kHybridMounts},
      {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "314572800\n"},
      {"sys/fs/cgroup/unified/app/memory.max", "419430400\n"}},
     300 * kMiB,
     std::nullopt},
    {"path outside the bind mount: the mount's own limit",
     {{"proc/self/cgroup", "0::/elsewhere\n"},
      {"proc/self/mountinfo", "40 1 0:30 /pods /cg rw - cgroup2 cgroup2 rw\n"},
      {"cg/memory.max", "52428800\n"},
      {"cg/elsewhere/memory.max", "1048576\n"}},
     50 * kMiB,
     std::nullopt},
    {"no cgroup mount, damaged meminfo",
     {{"proc/self/cgroup", "0::/a\n"},
      {"proc/self/mountinfo", "25 1 0:22 / / rw - ext4 /dev/root rw\n"},
      {"proc/meminfo", "MemAvailable: lots kB\n"}},
     std::nullopt,
     std::nullopt},
    {"nothing readable", {}, std::nullopt, std::nullopt},
};

TEST(MemoryLimitsTest, FoundInEachLayoutOfTheSystemFiles) {
  for (const TreeCase& c : kTrees) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that no row finds the files of the one before.
    TempDirectory root("velmora-limits");
    for (const auto& [path, text] : c.files) {
      std::filesystem::path file = std::filesystem::path(root.path()) / path;
      std::filesystem::create_directories(file.parent_path());
      // The unnamed stream is closed at the end of this statement, so the text is in the file
      // before the search reads it.
      std::ofstream(file) << text;
    }
    MemoryLimits limits = findMemoryLimitsUnder(root.path());
    // In the bind mount row, the path /pods/pod7/box less the mount's root /pods/pod7 leaves /box.
    // The search reads /cg/box/memory.max, where "max" gives no number, then goes up to
    // /cg/memory.max and finds 536870912, which is 512 MiB.
    EXPECT_EQ(limits.cgroup, c.cgroup);
    // The first row's "2048 kB" becomes 2048 * 1024 bytes, or 2 MiB; "lots kB" is no number and
    // gives nothing.
    EXPECT_EQ(limits.available, c.available);
    // Only `findMemoryLimits` asks for the process limits, so these two stay empty whatever limits
    // the test itself runs under.
    EXPECT_FALSE(limits.addressSpace);
    EXPECT_FALSE(limits.data);
  }
}

// What a child sees after setting its own limits, sent back through a pipe.
struct ChildLimits {
  // Each optional is flattened into a flag and a number, so that the struct can cross the pipe as
  // plain bytes. The number is 0 where the flag is false.
  bool addressSpace = false;
  std::uint64_t addressSpaceBytes = 0;
  bool data = false;
  std::uint64_t dataBytes = 0;
  bool available = false;
};

// Runs in a child because a hard limit, once lowered, cannot be raised again without privilege,
// and the rest of the tests would have to live under it.
ChildLimits limitsInChild(rlim_t addressSpace, rlim_t data) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  pid_t child = ::fork();
  // The child leaves through `_exit`, so it neither returns into the test runner nor runs the exit
  // handlers and stream flushes it inherited from the parent.
  if (child == 0) {
    ::close(pipeEnds[0]);
    // Soft and hard limit get the same value.
    struct rlimit as {
      addressSpace, addressSpace
    };
    struct rlimit ds {
      data, data
    };
    // Stays all false and zero when a limit cannot be set, and is sent in that state.
    ChildLimits seen;
    if (::setrlimit(RLIMIT_AS, &as) == 0 &&
        ::setrlimit(RLIMIT_DATA, &ds) == 0) {
      MemoryLimits limits = findMemoryLimits();
      seen = {limits.addressSpace.has_value(), limits.addressSpace.value_or(0),
              limits.data.has_value(), limits.data.value_or(0),
              limits.available.has_value()};
    }
    // A few dozen bytes, far below what a pipe takes in one piece, so a single write here matches
    // a single read in the parent.
    ssize_t ignored = ::write(pipeEnds[1], &seen, sizeof seen);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  ChildLimits seen;
  // The parent has already closed its own writing end. If the child dies before it writes, the
  // read therefore meets the end of the pipe and returns 0, which fails this check instead of
  // waiting forever.
  EXPECT_EQ(::read(pipeEnds[0], &seen, sizeof seen),
            static_cast<ssize_t>(sizeof seen));
  ::close(pipeEnds[0]);
  // Collects the child, so that it does not stay behind as a zombie.
  int status = 0;
  ::waitpid(child, &status, 0);
  return seen;
}

TEST(MemoryLimitsTest, TheProcessLimitsAreTheSoftOnesInForce) {
  if (kAddressSanitizer) {
    // The sanitizer's shadow memory alone is far beyond any such limit.
    GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
  }
  // The two values differ, so mixing up the two limits would show in the checks below.
  ChildLimits limited = limitsInChild(1536 * kMiB, 1024 * kMiB);
  EXPECT_TRUE(limited.addressSpace);
  EXPECT_EQ(limited.addressSpaceBytes, 1536 * kMiB);
  EXPECT_TRUE(limited.data);
  EXPECT_EQ(limited.dataBytes, 1024 * kMiB);
  // Every Linux since 3.14 says what is available.
  EXPECT_TRUE(limited.available);

  // `RLIM_INFINITY` must come back as an absent limit, not as a huge number of bytes.
  ChildLimits unlimited = limitsInChild(RLIM_INFINITY, RLIM_INFINITY);
  EXPECT_FALSE(unlimited.addressSpace);
  EXPECT_FALSE(unlimited.data);
}

}  // namespace
