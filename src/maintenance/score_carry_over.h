// The score carry-over: copies the score lines of one carried-over user from
// the live score file to the new one.
#ifndef VELMORA_MAINTENANCE_SCORE_CARRY_OVER_H_
#define VELMORA_MAINTENANCE_SCORE_CARRY_OVER_H_

#include <memory>
#include <string_view>

struct Runtime;
struct ScoreIndex;

/// What the carry-over keeps from one user to the next, for one run.
struct ScoreCarryOver {
  /// The live score file parsed once, reused while the file is unchanged.
  std::shared_ptr<ScoreIndex> index;
  bool indexAllowed = true;  ///< tests compare with the plain reading
};

/// Appends every score line whose key equals `scoreKey` without regard to
/// letter case, in file order.
void copyScores(Runtime& rt, ScoreCarryOver& state, std::string_view scoreKey);

/// The same by reading the whole live score file for this one user; the
/// carry-over falls back to it when its index cannot stand in.
void copyScoresLiteral(Runtime& rt, std::string_view scoreKey);

#endif  // VELMORA_MAINTENANCE_SCORE_CARRY_OVER_H_
