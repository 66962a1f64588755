// The tool's entry: the options, then help, version, a dry run or a run of
// the current directory.
#ifndef VELMORA_TOOL_TOOL_MAIN_H_
#define VELMORA_TOOL_TOOL_MAIN_H_

#include <string>
#include <vector>

struct Platform;

/// Runs the tool in the current directory of `platform`, which every step
/// shares, and returns its exit status: 2 for a command line it refuses,
/// having touched nothing.
int toolMain(Platform& platform, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment);

#endif  // VELMORA_TOOL_TOOL_MAIN_H_
