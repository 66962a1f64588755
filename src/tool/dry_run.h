// The preview of a run: the maintenance run on private copies of the six
// files, followed by what the rotation would do to the real ones.
#ifndef VELMORA_TOOL_DRY_RUN_H_
#define VELMORA_TOOL_DRY_RUN_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "services/runtime/runtime.h"

/// A file left in the private directory after the run.
struct DryRunFile {
  std::string name;
  std::uint64_t size = 0;
};

/// The lines, without line ends, that tell the renames done in order and the
/// files left afterwards.
std::vector<std::string> describeRotation(
    const std::vector<std::pair<std::string, std::string>>& renames,
    const std::vector<DryRunFile>& filesAfter);

/// The lines, without line ends, that tell the folders the archive would
/// make and the files it would move (from, to), in order.
std::vector<std::string> describeArchive(
    const std::vector<std::string>& folders,
    const std::vector<std::pair<std::string, std::string>>& moves);

/// Copies user.suc, score.suc, user.vlm, score.vlm, user.tcr and score.tcr
/// (any case, regular files only) from the current directory to a private
/// temporary directory, runs there with the real standard output, writes the
/// lines of what the archive and the rotation would do, and removes the
/// copies. The archive folder is only looked at, and nothing goes to the
/// system log. Returns the run's exit status, or 255 when the copies cannot
/// be made. The current directory is only read.
int dryRun(const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment,
           const RunOptions& options);

#endif  // VELMORA_TOOL_DRY_RUN_H_
