// The command line of the installed tool: --help, --version and --dry-run in
// front of the command tail the maintenance run reads.
#ifndef VELMORA_TOOL_OPTIONS_H_
#define VELMORA_TOOL_OPTIONS_H_

#include <string>
#include <vector>

enum class ToolAction : unsigned char { run, help, version, dryRun };

struct ToolOptions {
  ToolAction action = ToolAction::run;
  /// What the maintenance run gets as its command tail.
  std::vector<std::string> arguments;
};

/// --help and --version count only as the first and only argument, --dry-run
/// only as the first; anything else is the run's own command tail.
ToolOptions parseOptions(const std::vector<std::string>& arguments);

/// The text of --help, lines ending in LF.
std::string helpText();
/// The text of --version: "velmora-maint VERSION" and a line end.
std::string versionText();

/// Runs the tool in the current directory and returns its exit status.
int toolMain(const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment);

#endif  // VELMORA_TOOL_OPTIONS_H_
