/*
 * Closes the run's new files when the state is destroyed, and stores a failure's message before
 * raising it.
 */
#include "services/runtime/runtime.h"

#include <utility>

Runtime::~Runtime() {
  for (NewFile& file : channels.newFiles) {
    file.digest.reset();  // stops reading before the handle goes
    platform.files.close(file.handle);
  }
}

void raiseFailureSaying(Runtime& rt, FailureCode code, std::string diagnostic) {
  rt.diagnostic = std::move(diagnostic);
  raiseFailure(code);
}
