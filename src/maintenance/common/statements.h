// Where the maintenance logic stands and what it works on: the unit
// numbers that, with a statement index, make the code position of a
// failure report, and the run's channel numbers.
#ifndef VELMORA_MAINTENANCE_COMMON_STATEMENTS_H_
#define VELMORA_MAINTENANCE_COMMON_STATEMENTS_H_

#include <cstdint>

#include "services/runtime/messages.h"

constexpr std::uint16_t kRunUnit = 1;
constexpr std::uint16_t kAgeTestUnit = 2;
constexpr std::uint16_t kScoreUnit = 3;
constexpr std::uint16_t kTestPauseUnit = 4;
constexpr std::uint16_t kFrameUnit = 5;
constexpr std::uint16_t kArchiveUnit = 6;
constexpr std::uint16_t kRecoveryUnit = 7;
constexpr std::uint16_t kRestoreUnit = 8;

constexpr int kUserChannel = 1;      ///< the live user file, read
constexpr int kNewUserChannel = 2;   ///< the new user file, appended to
constexpr int kScoreChannel = 3;     ///< the live score file, read
constexpr int kNewScoreChannel = 4;  ///< the new score file, appended to

/// Statement `n` of the run and of the score carry-over.
inline CodePosition runStatement(std::uint16_t n) {
  return {kRunUnit, n};
}
inline CodePosition scoreStatement(std::uint16_t n) {
  return {kScoreUnit, n};
}

#endif  // VELMORA_MAINTENANCE_COMMON_STATEMENTS_H_
