// For tests: the failure code an action raises.
#ifndef VELMORA_TESTING_FAILURE_TESTING_H_
#define VELMORA_TESTING_FAILURE_TESTING_H_

#include "gtest/gtest.h"
#include "services/runtime/failure.h"

/// The code `f` raised; records a test failure and gives 0 when it raised
/// none.
template <class F>
FailureCode failureOf(F&& f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure.code;
  }
  ADD_FAILURE() << "no failure raised";
  return 0;
}

#endif  // VELMORA_TESTING_FAILURE_TESTING_H_
