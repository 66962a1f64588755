/*
 * Gives the run its temporary files and words the message when a write to them fails.
 * openSpillPlace wraps the platform's files so that a refusal by the size limit sets a flag in the
 * Runtime; runSpillFiles keeps one such object for the run. spoolBytes moves a stream there when
 * needed, and on a failure saySpillFailure reads the flag to choose its line.
 */
#include "services/files/run_spill.h"

#include <atomic>
#include <string>
#include <utility>

#include "services/files/file_errors.h"
#include "services/runtime/runtime.h"

namespace {

// The platform's spill files, noting a write the file size limit refused:
// the failure is 61 as for a full disk, but the line must send the sysop to
// the limit, not to the disk. Its calls may come from several threads.
class SpillFilesNotingLimit final : public SpillFiles {
 public:
  SpillFilesNotingLimit(std::unique_ptr<SpillFiles> target,
                        std::atomic<bool>& overLimit)
      : target_(std::move(target)), overLimit_(overLimit) {}

  int create() override { return target_->create(); }
  int writeAt(int handle, const void* bytes, std::size_t size,
              std::uint64_t offset) override {
    int result = target_->writeAt(handle, bytes, size, offset);
    // A negative result is an errno value with its sign turned; it is passed on unchanged, and
    // only the flag is added.
    if (result < 0 && isOverSizeLimit(-result)) {
      overLimit_.store(true);
    }
    return result;
  }
  int readAt(int handle, void* buffer, std::size_t size,
             std::uint64_t offset) override {
    return target_->readAt(handle, buffer, size, offset);
  }
  void close(int handle) override { target_->close(handle); }

 private:
  std::unique_ptr<SpillFiles> target_;
  // Refers to a flag of the Runtime, which must therefore outlive this object.
  std::atomic<bool>& overLimit_;
};

}  // namespace

std::unique_ptr<SpillFiles> openSpillPlace(Runtime& rt) {
  int error = 0;
  const std::string& place =
      rt.options.tempDirectory.empty() ? "." : rt.options.tempDirectory;
  std::unique_ptr<SpillFiles> files =
      rt.platform.files.spillFilesAt(place, &error);
  if (files == nullptr) {
    raiseFailure(failureFor(FileOperation::createSpill, error));
  }
  return std::make_unique<SpillFilesNotingLimit>(std::move(files),
                                                 rt.spillOverSizeLimit);
}

SpillFiles& runSpillFiles(Runtime& rt) {
  // Made on first use, so a run that never spills does not open the place.
  if (rt.spillFiles == nullptr) {
    rt.spillFiles = openSpillPlace(rt);
  }
  return *rt.spillFiles;
}

void saySpillFailure(Runtime& rt, FailureCode code) {
  // An earlier line is kept, since it was said nearer to the cause.
  if (code != kDiskFull || !rt.diagnostic.empty()) {
    return;
  }
  std::string place = rt.options.tempDirectory.empty()
                          ? "the current directory"
                          : rt.options.tempDirectory;
  if (rt.spillOverSizeLimit.load()) {
    rt.diagnostic = "cannot write a temporary file in " + place + ": " +
                    errorText(overSizeLimitError()) + "; " + sizeLimitAdvice();
    return;
  }
  rt.diagnostic = "cannot write a temporary file in " + place +
                  ": No space left on device; make room there (or give "
                  "--temp-dir a place with room) and run again";
}

void spoolBytes(Runtime& rt, SpooledStream& stream, std::string_view bytes) {
  try {
    // Asked before the append, so the stream already lies in the files when bytes that would
    // outgrow its memory arrive.
    if (stream.needsSpill(bytes.size())) {
      stream.spillTo(runSpillFiles(rt));
    }
    stream.append(bytes);
  } catch (const Failure& failure) {
    // Only the line is added here; the same failure goes on to the caller.
    saySpillFailure(rt, failure.code);
    throw;
  }
}
