// A whole run over fuzzed user and score files on a fixed date: it ends
// normally or with a numbered failure, and never loses the user file.
//
// Input: two bytes giving the user file's length (little-endian), the user
// file, then the score file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "maintenance/run.h"
#include "platform/posix_platform.h"
#include "services/runtime/program.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

std::string contents(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) {
    return -1;
  }
  // The current directory only while an input runs: libFuzzer reads its
  // corpus by relative paths in between.
  static TempDirectory scratch("velmora-fuzz");
  ScopedCurrentDirectory here(scratch.path());
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::filesystem::remove(entry.path());
  }
  std::size_t split = std::min<std::size_t>(
      size - 2, static_cast<std::size_t>(data[0] | (data[1] << 8)));
  const char* bytes = reinterpret_cast<const char*>(data) + 2;
  const std::string users(bytes, split);
  const std::string scores(bytes + split, size - 2 - split);
  scratch.write("user.suc", users);
  scratch.write("score.suc", scores);

  FakePlatform fake;
  fake.clock.reading = {2024, 5, 15, 10, 0, 0, 0};
  int status = programStart(fake.platform, {}, {}, runMaintenance);
  // 130 is a break and 255 a failure without a number: neither may happen.
  if (status < 0 || status == 130 || status >= 255) {
    std::abort();
  }
  bool rotated = std::filesystem::exists("USER.TCR");
  if (contents(rotated ? "USER.TCR" : "user.suc") != users) {
    std::abort();
  }
  if (status == 0 && (!rotated || contents("SCORE.TCR") != scores)) {
    std::abort();
  }
  return 0;
}
