// The score carry-over: copies the score lines of one carried-over user from
// the live score file to the new one, reading the whole live file for that
// user, statement by statement.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_CARRY_OVER_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_CARRY_OVER_H_

#include <string_view>

struct Runtime;

/// Appends every score line whose key equals `scoreKey` without regard to
/// letter case, in file order.
void copyScores(Runtime& rt, std::string_view scoreKey);

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_CARRY_OVER_H_
