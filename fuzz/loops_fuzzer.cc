// One fuzzed pair of user and score files through both record loops, the
// statement-by-statement one and the fast one: any difference of the files
// left, standard output, standard error or the exit status is a finding.
//
// Input: one byte choosing the fast loop's threads (1 to 8, its low three
// bits) and whether its memory budget is so small that the score lines go
// through spill files (bit 3), two
// bytes giving the user file's length (little-endian), the user file, then
// the score file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "maintenance/common/memory_budget.h"
#include "maintenance/fast_run.h"
#include "maintenance/run.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

struct Outcome {
  int status = 0;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> files;
  bool fast = false;
};

Outcome runOnce(TempDirectory& scratch, const std::string& users,
                const std::string& scores, bool fast, unsigned threads,
                std::uint64_t budget) {
  ScopedCurrentDirectory here(scratch.path());
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::filesystem::remove(entry.path());
  }
  scratch.write("user.suc", users);
  scratch.write("score.suc", scores);
  FakePlatform fake;
  fake.clock.reading = {2024, 5, 15, 10, 0, 0, 0};
  RecordLoopChoice loop;
  loop.fastAllowed = fast;
  // The fine tuning, so that a short input crosses its batches, stretches
  // and gatherings.
  loop.tuning = FastLoopTuning::fine(threads);
  loop.memoryBudget = budget;
  Outcome out;
  out.status = programStart(fake.platform, {}, {},
                            [&](Runtime& rt) { runMaintenanceWith(rt, loop); });
  out.output = fake.terminal.stdoutBytes;
  out.errors = fake.terminal.stderrBytes;
  out.files = scratch.snapshot();
  out.fast = loop.fastRan;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) {
    return -1;
  }
  // The current directory only while an input runs: libFuzzer reads its
  // corpus by relative paths in between.
  static TempDirectory scratch("velmora-fuzz-loops");
  unsigned threads = 1 + (data[0] & 7);
  std::uint64_t budget = (data[0] & 8) != 0 ? kRecordLoopFixedMemory + 1 : 0;
  std::size_t split = std::min<std::size_t>(
      size - 3, static_cast<std::size_t>(data[1] | (data[2] << 8)));
  const char* bytes = reinterpret_cast<const char*>(data) + 3;
  const std::string users(bytes, split);
  const std::string scores(bytes + split, size - 3 - split);

  Outcome reference = runOnce(scratch, users, scores, false, threads, 0);
  Outcome fast = runOnce(scratch, users, scores, true, threads, budget);
  if (reference.fast || !fast.fast) {
    std::abort();  // not the loops asked for
  }
  if (fast.status != reference.status || fast.output != reference.output ||
      fast.errors != reference.errors || fast.files != reference.files) {
    std::abort();
  }
  return 0;
}
