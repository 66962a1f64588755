// score_join_bench MODE LINES [SPILL_DIR]
//
// Joins LINES generated score lines (ten per user key, a twentieth of them
// with keys no user has, in shuffled order) with the carried users (seven
// tenths of the keys, in shuffled order), and prints one line:
//   mode=M lines=N users=U add_s=S finish_s=S total_s=S peak_rss_mib=R
//   workers=W joined=J spilled=B disk_peak=B runs=R checksum=X
// MODE is `make` (only making the inputs, what every mode pays besides),
// `plain` (a map of upper-cased keys to the lines, all in memory:
// the join a run without a budget does), or `join:SIZE` for the budgeted
// join with a budget of SIZE (64M, 512M, ...; `join:0` for one large enough
// to hold everything). The inputs are made on the fly from counters, never
// held, so the peak is the join's own. The checksum depends on the order
// of every joined line: all modes must print the same one. The join is
// told the score file's size first, as a run can; BENCH_NO_HINT=1 leaves
// that out. BENCH_WORKERS=N joins the partitions on N threads (default 1).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "maintenance/common/memory_budget.h"
#include "maintenance/scores/score_join.h"
#include "platform/spill_files.h"
#include "services/text/text.h"

namespace {

std::uint64_t mixed(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// "U" and seven letters or digits, the letters' case drawn anew each time.
void keyText(std::uint64_t key, std::uint64_t occurrence, std::string& out) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  out.assign("U");
  std::uint64_t bits = mixed(key * 7919);
  std::uint64_t cases = mixed(occurrence ^ 0x5555);
  for (int i = 0; i < 7; ++i) {
    char c = kChars[bits % 36];
    bits /= 36;
    if (c >= 'A' && c <= 'Z' && ((cases >> i) & 1) != 0) {
      c = static_cast<char>(c - 'A' + 'a');
    }
    out += c;
  }
}

struct Workload {
  std::uint64_t lines;
  std::uint64_t keys;   ///< keys of users
  std::uint64_t users;  ///< carried users

  // Line i: its key (one of the users' keys, or for one in twenty a key no
  // user has) and the line as written.
  void line(std::uint64_t i, std::string& key, std::string& bytes) const {
    std::uint64_t h = mixed(i);
    std::uint64_t k = h % 20 == 0 ? keys + h % keys : (h >> 8) % keys;
    keyText(k, i, key);
    bytes.assign(key);
    bytes += ',';
    bytes += std::to_string(mixed(i + 1) % 100000);
    bytes += "\r\n";
  }

  void user(std::uint64_t j, std::string& key) const {
    keyText(mixed(j ^ 0xABCDEF) % keys, j + lines, key);
  }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// The tasks on `threads` threads. A failure ends the benchmark anyway.
ScoreJoinTasks threadTasks(std::size_t threads) {
  return [threads](std::size_t count,
                   const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < std::min(threads, count); ++t) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < count; i = next++) {
          task(i);
        }
      });
    }
    for (std::thread& thread : pool) {
      thread.join();
    }
  };
}

struct Totals {
  std::uint64_t joined = 0;
  std::uint64_t checksum = 0;
  void take(std::uint64_t user, std::string_view line) {
    ++joined;
    std::uint64_t h = user;
    for (char c : line) {
      h = h * 31 + static_cast<unsigned char>(c);
    }
    checksum = mixed(checksum ^ h);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: score_join_bench plain|join:SIZE LINES [SPILL_DIR]\n",
               stderr);
    return 2;
  }
  std::string mode = argv[1];
  Workload work;
  work.lines = std::strtoull(argv[2], nullptr, 10);
  work.keys = work.lines / 10 + 1;
  work.users = work.keys * 7 / 10 + 1;
  std::string spillDir = argc > 3 ? argv[3] : ".";

  Totals totals;
  ScoreJoinReport report;
  std::string key;
  std::string bytes;
  auto start = std::chrono::steady_clock::now();
  double addSeconds = 0;
  if (mode == "plain") {
    // All lines in one buffer, a map from upper-cased key to their starts.
    std::string all;
    std::vector<std::uint64_t> starts;
    std::unordered_map<std::string, std::vector<std::uint32_t>> byKey;
    std::string upper;
    for (std::uint64_t i = 0; i < work.lines; ++i) {
      work.line(i, key, bytes);
      starts.push_back(all.size());
      all += bytes;
      upperCaseInto(upper, key);
      byKey[upper].push_back(static_cast<std::uint32_t>(i));
    }
    starts.push_back(all.size());
    addSeconds = secondsSince(start);
    for (std::uint64_t j = 0; j < work.users; ++j) {
      work.user(j, key);
      upperCaseInto(upper, key);
      auto found = byKey.find(upper);
      if (found != byKey.end()) {
        for (std::uint32_t i : found->second) {
          totals.take(j, std::string_view(all).substr(
                             starts[i], starts[i + 1] - starts[i]));
        }
      }
    }
  } else if (mode == "make") {
    // Only making the lines and users: what every other mode pays besides.
    for (std::uint64_t i = 0; i < work.lines; ++i) {
      work.line(i, key, bytes);
      totals.joined += bytes.size();
    }
    for (std::uint64_t j = 0; j < work.users; ++j) {
      work.user(j, key);
      totals.joined += key.size();
    }
  } else if (mode.rfind("join:", 0) == 0) {
    std::optional<std::uint64_t> budget = parseMemorySize(mode.substr(5));
    if (!budget) {
      std::fprintf(stderr, "not a size: %s\n", mode.c_str() + 5);
      return 2;
    }
    int error = 0;
    std::unique_ptr<SpillFiles> files = newPosixSpillFiles(spillDir, &error);
    if (!files) {
      std::fprintf(stderr, "%s: %s\n", spillDir.c_str(), std::strerror(error));
      return 1;
    }
    std::size_t memory =
        *budget == 0 ? std::size_t{1} << 40 : static_cast<std::size_t>(*budget);
    // The size of the score file, as a run knows it before the first line.
    std::uint64_t fileBytes = 0;
    for (std::uint64_t i = 0; i < work.lines; ++i) {
      work.line(i, key, bytes);
      fileBytes += bytes.size();
    }
    start = std::chrono::steady_clock::now();
    ScoreJoinTuning tuning = scoreJoinTuningFor(memory);
    const char* workers = std::getenv("BENCH_WORKERS");
    tuning.workers =
        workers != nullptr ? std::strtoull(workers, nullptr, 10) : 1;
    ScoreJoin join(
        *files, tuning,
        tuning.workers > 1 ? threadTasks(tuning.workers) : ScoreJoinTasks());
    if (std::getenv("BENCH_NO_HINT") == nullptr) {
      join.expectLineBytes(fileBytes);
    }
    // Lines first, as the run reads the score file before the users.
    for (std::uint64_t i = 0; i < work.lines; ++i) {
      work.line(i, key, bytes);
      join.addLine(key, bytes);
    }
    for (std::uint64_t j = 0; j < work.users; ++j) {
      work.user(j, key);
      join.addUser(key);
    }
    addSeconds = secondsSince(start);
    join.finish([&totals](std::uint64_t user, std::string_view line) {
      totals.take(user, line);
    });
    report = join.report();
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  double total = secondsSince(start);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "mode=%s lines=%llu users=%llu add_s=%.2f finish_s=%.2f total_s=%.2f "
      "peak_rss_mib=%.1f workers=%s joined=%llu spilled=%llu disk_peak=%llu "
      "runs=%llu "
      "checksum=%016llx\n",
      mode.c_str(), static_cast<unsigned long long>(work.lines),
      static_cast<unsigned long long>(work.users), addSeconds,
      total - addSeconds, total, static_cast<double>(usage.ru_maxrss) / 1024,
      std::getenv("BENCH_WORKERS") != nullptr ? std::getenv("BENCH_WORKERS")
                                              : "1",
      static_cast<unsigned long long>(totals.joined),
      static_cast<unsigned long long>(report.bytesSpilled),
      static_cast<unsigned long long>(report.diskPeak),
      static_cast<unsigned long long>(report.runs),
      static_cast<unsigned long long>(totals.checksum));
  return 0;
}
