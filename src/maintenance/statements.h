// Unit numbers of the maintenance logic: with a statement index they make
// the code position of a failure report.
#ifndef VELMORA_MAINTENANCE_STATEMENTS_H_
#define VELMORA_MAINTENANCE_STATEMENTS_H_

#include <cstdint>

constexpr std::uint16_t kRunUnit = 1;
constexpr std::uint16_t kAgeTestUnit = 2;
constexpr std::uint16_t kScoreUnit = 3;
constexpr std::uint16_t kTestPauseUnit = 4;
constexpr std::uint16_t kFrameUnit = 5;
constexpr std::uint16_t kArchiveUnit = 6;
constexpr std::uint16_t kRecoveryUnit = 7;

#endif  // VELMORA_MAINTENANCE_STATEMENTS_H_
