// The preview of a run: the maintenance run over a view of the directory
// that only reads it, followed by what the rotation would do.
#ifndef VELMORA_TOOL_DRY_RUN_H_
#define VELMORA_TOOL_DRY_RUN_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "services/runtime/runtime.h"
#include "tool/preview_file_system.h"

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

/// Runs in the current directory of `platform` with its standard output,
/// reading the live files where they are and writing what the run would
/// write into files with no name (there, or where it cannot hold them in
/// --temp-dir, TMPDIR or /tmp), then writes the lines of what the archive
/// and the rotation would do. Renames, removals and moves are only noted,
/// the archive folder is only looked at, and nothing goes to the system
/// log. Returns the run's exit status, or 2 when no place can hold the
/// preview's files. The current directory is only read.
int dryRun(Platform& platform, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment,
           const RunOptions& options);

#endif  // VELMORA_TOOL_DRY_RUN_H_
