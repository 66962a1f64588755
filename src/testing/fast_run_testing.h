// What the tests of the fast record loop share: a directory of user and
// score files run through both loops, and the two runs compared byte for
// byte; random directories from the benchmark's generator.
#ifndef VELMORA_TESTING_FAST_RUN_TESTING_H_
#define VELMORA_TESTING_FAST_RUN_TESTING_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "maintenance/archive/run_record.h"
#include "maintenance/common/memory_budget.h"
#include "maintenance/fast_run.h"
#include "maintenance/run.h"
#include "testing/directory_generator.h"

// Rows shown whole.
std::ostream& operator<<(std::ostream& out, const NotedUser& u);

namespace fast_run_testing {

struct Directory {
  std::string users;
  std::string scores;
  bool hasScores = true;
  std::size_t textBudget = kDefaultTextBudget;
  DropCap maxDrop = {};
  std::vector<std::string> spare = {};  ///< upper-cased and sorted
};

// What the run noted of its users, read back.
struct Noted {
  std::vector<NotedUser> dropped;
  std::vector<NotedUser> spared;
  std::vector<NotedUser> oddDates;
};

struct Outcome {
  int status = 0;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> files;
  RunCounts counts;
  Noted record;
  std::string captured;  ///< the report lines kept for the archive
  bool fast = false;
  bool joined = false;  ///< the score lines went through the spill join
  int scoreOpens = 0;   ///< times the live score file was opened
};

// A call of the run's spill files failed on purpose (0: none), and the
// calls of its spill files.
struct Fault {
  long spillCall = 0;  ///< among the spill files' calls, from 1
  int error = 0;
  std::vector<std::string> spillCalls;  ///< as FailingFileSystem logs them
  int spillFilesLeft = 0;               ///< made and not closed at the end
};

/// `d` run by the plain loop, or by the fast one where `fastAllowed`, at
/// `tuning` and `memoryBudget` (0: none), with the spill call `fault` names
/// failed.
Outcome runWith(const Directory& d, bool fastAllowed,
                const FastLoopTuning& tuning = {},
                std::uint64_t memoryBudget = 0, Fault* fault = nullptr);

// Equal bytes, or where they first differ: files of many MiB make a diff
// of gtest's too large to show.
testing::AssertionResult sameBytes(const std::string& got,
                                   const std::string& wanted);

testing::AssertionResult sameFiles(
    const std::map<std::string, std::string>& got,
    const std::map<std::string, std::string>& wanted);

/// The fast loop's run of `d` held to `reference`, the plain loop's.
Outcome expectSameRunWith(const Directory& d, const Outcome& reference,
                          const FastLoopTuning& tuning,
                          std::uint64_t memoryBudget = 0);

/// Budgets that send every score file to the join: below the loop's own
/// need (the join then gets the least it works in, and holds these small
/// files in memory), and leaving it a byte (blocks of the least size,
/// partitions split again and again) or 16 KiB beside the loop and the
/// record these runs keep.
inline constexpr std::uint64_t kSpillBudgets[] = {
    1, kRecordLoopFixedMemory + kRunRecordMemory + 1,
    kRecordLoopFixedMemory + kRunRecordMemory + 16384};

// With one thread, and with many, each reading a small stretch of the
// score file; and with budgets so small that the score lines go through
// spill files. Returns the reference run; `*joined` counts the runs that
// spilled.
Outcome expectSameRun(const Directory& d, int* joined = nullptr);

// Random directories from the generator the benchmark uses, dated against
// the run's day: mostly sound, with every kind of damage now and then.
class Generator {
 public:
  explicit Generator(unsigned seed) : generate_(seed) {}

  /// `users` users, some sharing a key, and `scoresPerUser` score lines
  /// for each, with every oddity and damage the switches give, and now and
  /// then no score file, a small text space or --max-drop.
  Directory next(int users, int scoresPerUser) {
    DirectoryShape shape = shapeOf(users, users * scoresPerUser);
    shape.oddLineEnds = true;
    shape.oddDates = true;
    shape.damage = true;
    Directory d = make(shape);
    d.hasScores = !chance(20);
    if (chance(10)) {
      d.textBudget = 200 + static_cast<std::size_t>(pick(4000));
    }
    if (chance(4)) {
      // Now and then more than this drops, and the rotation is held back.
      int percent = pick(101);
      d.maxDrop = DropCap{true, static_cast<std::uint64_t>(percent), 1,
                          std::to_string(percent)};
    }
    return d;
  }

  /// Sound files: `users` users, about `recentPercent` of them carried, and
  /// `lines` score lines, with the oddities the field read knows but no
  /// damage; `remark` bytes in field 15 of every user.
  Directory sound(int users, int lines, int recentPercent,
                  std::size_t remark = 0) {
    DirectoryShape shape = shapeOf(users, lines);
    shape.recentPercent = static_cast<unsigned>(recentPercent);
    shape.remark.assign(remark, 'r');
    return make(shape);
  }

  /// The score key of user `user` of the last directory, as its file holds
  /// it before its case is mixed.
  std::string keyOf(int user) const {
    return DirectoryGenerator::keyText(
        generate_.userKey(static_cast<std::uint64_t>(user)));
  }

 private:
  static DirectoryShape shapeOf(int users, int lines) {
    DirectoryShape shape;
    shape.users = static_cast<std::uint64_t>(users);
    shape.scoreLines = static_cast<std::uint64_t>(lines);
    // The day runWith's clock gives the run.
    shape.today = std::chrono::year_month_day{
        std::chrono::year{2026}, std::chrono::month{6}, std::chrono::day{15}};
    shape.sharedKeys = true;
    shape.oddValues = true;
    return shape;
  }
  Directory make(const DirectoryShape& shape) {
    GeneratedFile users;
    GeneratedFile scores;
    generate_.generate(shape, users, scores);
    Directory d;
    d.users = std::move(users.bytes);
    d.scores = std::move(scores.bytes);
    return d;
  }
  int pick(int n) {
    return static_cast<int>(generate_.below(static_cast<std::uint64_t>(n)));
  }
  bool chance(int oneIn) { return pick(oneIn) == 0; }

  DirectoryGenerator generate_;
};

}  // namespace fast_run_testing

#endif  // VELMORA_TESTING_FAST_RUN_TESTING_H_
