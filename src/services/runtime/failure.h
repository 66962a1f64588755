// The one failure path: every service raises a numbered failure and only
// programStart catches it.
#ifndef VELMORA_SERVICES_RUNTIME_FAILURE_H_
#define VELMORA_SERVICES_RUNTIME_FAILURE_H_

#include <cstdint>

using FailureCode = std::uint16_t;

/// Not a std::exception, so no generic catch swallows it.
struct Failure {
  FailureCode code;
};

[[noreturn]] inline void raiseFailure(FailureCode code) {
  throw Failure{code};
}

/// Codes of the failures without number and of the break.
constexpr FailureCode kBreakCode = 0x800D;
constexpr FailureCode kStringSpaceCorrupt = 0x9000;
constexpr FailureCode kOutOfStackSpace = 0x9007;
constexpr FailureCode kNoLineNumber = 0x9400;
constexpr FailureCode kStartupOutOfMemory = 0x9802;

#endif  // VELMORA_SERVICES_RUNTIME_FAILURE_H_
