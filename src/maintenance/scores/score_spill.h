// The fast loop's way to the score lines when their index would not fit
// in the run's memory budget: the live score file read through its channel
// in stretches side by side into the spilling join, the join's partitions
// on the loop's pool, and the join's lines back to the loop.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_SPILL_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_SPILL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "maintenance/scores/score_join.h"
#include "platform/spill_files.h"
#include "platform/tasks.h"
#include "services/runtime/failure.h"

struct Runtime;

/// The window of each stretch of the score file read side by side.
constexpr std::size_t kScoreStretchWindow = std::size_t{256} << 10;

/// Whether a score file of `scoreBytes` is joined through spill files
/// rather than indexed in memory: the index holds the file's bytes and,
/// while it sorts, two entries of 8 bytes for each line of mostly ten bytes
/// or more (one from `readTwiceFrom` bytes on, where the file is read
/// twice instead), besides the loop's own buffers. Where address space is
/// what is limited (`addressSpace`), the room the first reading reserves
/// for the entries it keeps counts too: one for every two bytes of the
/// file. Never without a budget (0).
bool scoresSpill(std::uint64_t budget, std::uint64_t scoreBytes,
                 bool addressSpace, std::uint64_t readTwiceFrom);

/// What ended the reading of the score file for the join: 0 at its end,
/// 62 for a key or a value missing, 5 for an over-long field, 75 for a read
/// that failed (`readFailed`), once the lines before it were taken.
struct ScoreLinesFed {
  FailureCode failure = 0;
  bool readFailed = false;
};

/// Reads the live score file of the open reading `channel` and gives
/// `join` each line as the index reads it, in file order. Once the join
/// partitions its lines, the file is read in `stretches` stretches side
/// by side through `tasks`, each in windows of `window` bytes or more and
/// found to begin where the one before it ended, else read again in order
/// from there.
ScoreLinesFed feedScoreLines(Runtime& rt, int channel, ScoreJoin& join,
                             const ScoreJoinTasks& tasks = {},
                             std::size_t stretches = 1,
                             std::size_t window = kScoreStretchWindow);

/// The join's partitions on `pool`; the first failure a partition raised is
/// raised once all have ended. `pool` must outlive the join.
ScoreJoinTasks scoreJoinTasksOn(TaskPool& pool);

/// How the fast loop joins its score lines.
struct JoinedScoresSetup {
  std::uint64_t memory = 0;  ///< the join's share of the budget
  std::size_t workers = 1;   ///< parts the pool runs at once
  /// Score file bytes for each stretch read side by side, at least; 0:
  /// every worker reads one, in small windows (the tests' fine tuning).
  std::size_t bytesPerStretch = 0;
};

/// The carried users' score lines through the spilling join: its spill
/// files in --temp-dir or the current directory, the join on `pool`, and
/// the line a full disk under the spill says (`saySpillFailure`).
class JoinedScores {
 public:
  /// Makes the spill files and the join, and reads the live score file of
  /// the open reading `channel` into it (`fed()`). Raises as the spill's
  /// place and its writes do.
  JoinedScores(Runtime& rt, int channel, TaskPool& pool,
               const JoinedScoresSetup& setup);
  ~JoinedScores();
  JoinedScores(const JoinedScores&) = delete;
  JoinedScores& operator=(const JoinedScores&) = delete;

  ScoreLinesFed fed() const { return fed_; }
  /// True once a failure of the join gave it up, its spill with it:
  /// nothing more can be added or finished.
  bool lost() const { return join_ == nullptr; }
  /// The next carried user's score key.
  void addUser(std::string_view scoreKey);
  /// Every carried user's lines in the users' order, in bulk; once.
  void finish(const ScoreBytesSink& sink);

 private:
  // The spill failure raised again, said first; the join (and its spill)
  // goes with it.
  [[noreturn]] void failed(const Failure& failure);

  Runtime& rt_;
  std::unique_ptr<SpillFiles> files_;
  std::unique_ptr<ScoreJoin> join_;
  ScoreLinesFed fed_;
};

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_SPILL_H_
