// The one failure path: every service raises a numbered failure and only
// programStart catches it.
#ifndef VELMORA_SERVICES_RUNTIME_FAILURE_H_
#define VELMORA_SERVICES_RUNTIME_FAILURE_H_

#include "services/runtime/failure_codes.h"

/// Not a std::exception, so no generic catch swallows it.
struct Failure {
  FailureCode code;
};

[[noreturn]] inline void raiseFailure(FailureCode code) {
  throw Failure{code};
}

#endif  // VELMORA_SERVICES_RUNTIME_FAILURE_H_
