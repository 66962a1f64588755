#include "platform/memory_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

// What the kernel writes for "no limit" in cgroup v1 is the largest page
// count times the page size; anything this large limits nothing.
constexpr std::uint64_t kNoLimitAbove = std::uint64_t{1} << 62;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end - at));
    if (end == std::string_view::npos) {
      return parts;
    }
    at = end + 1;
  }
}

std::optional<std::uint64_t> numberOf(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  std::uint64_t value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() ||
      text.empty() || value >= kNoLimitAbove) {
    return std::nullopt;  // "max", empty, or no limit
  }
  return value;
}

void keepLower(std::optional<std::uint64_t>& lowest,
               std::optional<std::uint64_t> value) {
  if (value && (!lowest || *value < *lowest)) {
    lowest = value;
  }
}

// mountinfo writes a space, tab, newline or backslash of a path as \ooo.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
        field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 +
                               (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct CgroupMount {
  std::string root;   ///< the part of the hierarchy the mount shows
  std::string point;  ///< where it is mounted
};

// The mount of the v2 hierarchy (`memoryV1` false) or of the v1 hierarchy
// that has the memory controller.
std::optional<CgroupMount> cgroupMount(const std::string& mountinfo,
                                       bool memoryV1) {
  for (std::string_view line : splitOn(mountinfo, '\n')) {
    std::vector<std::string_view> fields = splitOn(line, ' ');
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) {
      continue;
    }
    std::string_view type = dash[1];
    std::string_view options = dash[3];
    bool wanted = memoryV1 ? type == "cgroup" &&
                                 [&] {
                                   std::vector<std::string_view> each =
                                       splitOn(options, ',');
                                   return std::find(each.begin(), each.end(),
                                                    "memory") != each.end();
                                 }()
                           : type == "cgroup2";
    if (wanted) {
      return CgroupMount{unescaped(fields[3]), unescaped(fields[4])};
    }
  }
  return std::nullopt;
}

// The process's path in the v2 hierarchy ("0::/path") or in the v1 one
// whose controllers include memory ("4:memory:/path").
std::optional<std::string> cgroupPath(const std::string& cgroups,
                                      bool memoryV1) {
  for (std::string_view line : splitOn(cgroups, '\n')) {
    std::size_t first = line.find(':');
    std::size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
      continue;
    }
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::vector<std::string_view> each = splitOn(controllers, ',');
    bool wanted =
        memoryV1 ? std::find(each.begin(), each.end(), "memory") != each.end()
                 : line.substr(0, first) == "0" && controllers.empty();
    if (wanted) {
      return std::string(line.substr(second + 1));
    }
  }
  return std::nullopt;
}

// The lowest limit of the files `names` in the process's cgroup and every
// cgroup above it that the mount shows.
std::optional<std::uint64_t> lowestOnPath(
    const std::string& root, const std::string& cgroups,
    const std::string& mountinfo, bool memoryV1,
    std::initializer_list<const char*> names) {
  std::optional<CgroupMount> mount = cgroupMount(mountinfo, memoryV1);
  std::optional<std::string> path = cgroupPath(cgroups, memoryV1);
  if (!mount || !path) {
    return std::nullopt;
  }
  // Within a cgroup namespace or a bind mount the mount shows a part of
  // the hierarchy; a path outside it leaves the mount's own limits.
  std::string below;
  if (mount->root == "/") {
    below = *path;
  } else if (path->compare(0, mount->root.size(), mount->root) == 0 &&
             (path->size() == mount->root.size() ||
              (*path)[mount->root.size()] == '/')) {
    below = path->substr(mount->root.size());
  }
  std::optional<std::uint64_t> lowest;
  for (;;) {
    while (!below.empty() && below.back() == '/') {
      below.pop_back();
    }
    for (const char* name : names) {
      keepLower(lowest,
                numberOf(fileText(root + mount->point + below + "/" + name)));
    }
    if (below.empty()) {
      return lowest;
    }
    below.erase(below.rfind('/'));
  }
}

std::optional<std::uint64_t> availableOf(const std::string& meminfo) {
  for (std::string_view line : splitOn(meminfo, '\n')) {
    constexpr std::string_view kLabel = "MemAvailable:";
    if (line.substr(0, kLabel.size()) != kLabel) {
      continue;
    }
    line.remove_prefix(kLabel.size());
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    std::size_t unit = line.find(" kB");
    std::optional<std::uint64_t> kib = numberOf(line.substr(0, unit));
    if (!kib || unit == std::string_view::npos) {
      return std::nullopt;
    }
    return *kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> softLimit(int resource) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

MemoryLimits findMemoryLimitsUnder(const std::string& root) {
  std::string cgroups = fileText(root + "/proc/self/cgroup");
  std::string mountinfo = fileText(root + "/proc/self/mountinfo");
  MemoryLimits limits;
  // A hybrid system has both hierarchies; whichever limits more counts.
  keepLower(limits.cgroup, lowestOnPath(root, cgroups, mountinfo, false,
                                        {"memory.max", "memory.high"}));
  keepLower(limits.cgroup, lowestOnPath(root, cgroups, mountinfo, true,
                                        {"memory.limit_in_bytes"}));
  limits.available = availableOf(fileText(root + "/proc/meminfo"));
  return limits;
}

MemoryLimits findMemoryLimits() {
  MemoryLimits limits = findMemoryLimitsUnder("");
  limits.addressSpace = softLimit(RLIMIT_AS);
  limits.data = softLimit(RLIMIT_DATA);
  return limits;
}
