// Where the progress line of a run stands: what it has drawn, the pace it
// takes its time left from, and the step after the users the run is at.
#ifndef VELMORA_SERVICES_RUNTIME_PROGRESS_STATE_H_
#define VELMORA_SERVICES_RUNTIME_PROGRESS_STATE_H_

#include <cstdint>

/// What the run is doing, as the progress line tells it: reading the users,
/// then the steps after the last of them.
enum class ProgressPhase : std::uint8_t {
  users,
  scores,    ///< writing the score lines the users left to the end
  disk,      ///< closing the new files and syncing them
  rotation,  ///< the checks and the renames
  archive,   ///< this run's record into the archive
};

/// The progress line on standard error.
struct ProgressState {
  bool shown = false;      ///< drawn at all in this run
  bool drawn = false;      ///< a line stands on standard error now
  std::uint64_t size = 0;  ///< of the user file, for the percentage
  std::int64_t startMs = 0;
  std::int64_t lastMs = 0;
  std::uint64_t nextCheck = 0;  ///< users read at the next look at the clock
  /// The first draw: the pace of the users is taken from there, without
  /// the run's start (the score file read at the first user kept).
  std::int64_t paceFromMs = 0;
  std::uint64_t paceFromOffset = 0;
  std::uint64_t paceFromUsers = 0;
  ProgressPhase phase = ProgressPhase::users;
  std::uint64_t offset = 0;  ///< where the last user drawn ends
  /// The live score file's size, once it is read; 0 when unknown.
  std::uint64_t scoreBytes = 0;
  /// Its lines are joined only after the last user, instead of written
  /// beside the users as they go.
  bool scoresJoined = false;
  std::int64_t usersEndMs = 0;      ///< when the last user was read
  std::uint64_t scoresWritten = 0;  ///< bytes of the new score file counted
  /// When the first of them came, and how many: the pace of the writing is
  /// taken from then on, without the join's work before it.
  std::int64_t firstScoresMs = 0;
  std::uint64_t firstScores = 0;
};

#endif  // VELMORA_SERVICES_RUNTIME_PROGRESS_STATE_H_
