#include "services/files/run_spill.h"

#include <string>

#include "services/files/file_errors.h"
#include "services/runtime/runtime.h"

SpillFiles& runSpillFiles(Runtime& rt) {
  if (rt.spillFiles == nullptr) {
    int error = 0;
    const std::string& place =
        rt.options.tempDirectory.empty() ? "." : rt.options.tempDirectory;
    rt.spillFiles = newPosixSpillFiles(place, &error);
    if (rt.spillFiles == nullptr) {
      raiseFailure(failureFor(FileOperation::createSpill, error));
    }
  }
  return *rt.spillFiles;
}

void saySpillFailure(Runtime& rt, FailureCode code) {
  if (code != 61 || !rt.diagnostic.empty()) {
    return;
  }
  std::string place = rt.options.tempDirectory.empty()
                          ? "the current directory"
                          : rt.options.tempDirectory;
  rt.diagnostic = "cannot write a temporary file in " + place +
                  ": No space left on device; make room there (or give "
                  "--temp-dir a place with room) and run again";
}

void spoolBytes(Runtime& rt, SpooledStream& stream, std::string_view bytes) {
  try {
    if (stream.needsSpill(bytes.size())) {
      stream.spillTo(runSpillFiles(rt));
    }
    stream.append(bytes);
  } catch (const Failure& failure) {
    saySpillFailure(rt, failure.code);
    throw;
  }
}
