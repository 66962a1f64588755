// The score lines of each carried user, in user order, within a memory
// budget: the join behind the new score file when the score index does not
// fit in memory. Lines and users are held in memory while they fit; beyond
// that both are partitioned by the hash of the key into spill streams, each
// partition is joined in memory (partitioned again, or taken in pieces,
// when it is still too large) into a run of output in user order, and the
// runs are handed over by ranges of users in user order (joined_ranges.h).
// Every stage holds at most the budget, whatever the sizes and however
// skewed the keys.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_JOIN_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "maintenance/scores/join_callbacks.h"
#include "maintenance/scores/join_report.h"
#include "maintenance/scores/score_join_tuning.h"
#include "platform/spill_files.h"

struct ScoreJoinState;

class ScoreJoin {
 public:
  /// Spill files, when needed, come from `files`; the partitions are
  /// joined through `tasks`.
  ScoreJoin(SpillFiles& files, const ScoreJoinTuning& tuning,
            ScoreJoinTasks tasks = {});
  ~ScoreJoin();
  ScoreJoin(const ScoreJoin&) = delete;
  ScoreJoin& operator=(const ScoreJoin&) = delete;

  /// Says that the score file holds about `bytes`: when its lines will
  /// clearly not fit, they go to partitions from the first one, instead of
  /// filling the memory first and moving it all out. Only a hint.
  void expectLineBytes(std::uint64_t bytes);
  /// The next line of the score file: its key and its bytes as written.
  void addLine(std::string_view key, std::string_view line);
  /// Whether the lines go to partitions already, so that stretches of the
  /// file can add theirs side by side.
  bool partitioned() const;
  /// Lines added side by side: the file in `count` stretches (at most the
  /// tuning's feeders), each read on one thread, which adds its lines in
  /// file order through `addLineOf(stretch, ...)`. REQUIRES: partitioned.
  void openStretches(std::size_t count);
  void addLineOf(std::size_t stretch, std::string_view key,
                 std::string_view line);
  /// The lines of stretches 0 to `kept - 1` follow those added before, in
  /// the order of the stretches; those of the others are dropped. Lines
  /// added after follow them.
  void closeStretches(std::size_t kept);
  /// The next carried user's score key.
  void addUser(std::string_view key);
  /// Gives `sink` every carried user's lines: users in the order added,
  /// each user's lines in the order added, a line of a key given to every
  /// user of that key; keys equal without regard to ASCII case. Once, after
  /// the last add. The users are taken in ranges, each range's lines
  /// gathered by one worker and handed over in order.
  ///
  /// The adds and the finish may spill: a spill failure raises from either
  /// as the run's writes do (61 for a full disk), and the spill file goes
  /// with the object.
  void finish(const ScoreLineSink& sink);
  /// The same, the lines handed over in bulk, their users not told: the
  /// ranges gathered side by side are written out side by side too.
  void finishInBulk(const ScoreBytesSink& sink);
  ScoreJoinReport report() const;

 private:
  std::unique_ptr<ScoreJoinState> state_;
};

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_JOIN_H_
