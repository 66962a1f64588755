// The command line of the installed tool: the options in front of the
// command tail the maintenance run reads.
#ifndef VELMORA_TOOL_OPTIONS_H_
#define VELMORA_TOOL_OPTIONS_H_

#include <string>
#include <vector>

enum class ToolAction : unsigned char { run, help, version, dryRun, refused };

struct ToolOptions {
  ToolAction action = ToolAction::run;
  /// What the maintenance run gets as its command tail.
  std::vector<std::string> arguments;
  /// --archive DIR: where the backups of earlier runs go; empty for none.
  std::string archiveDirectory;
  /// With `refused`: what is wrong, for one line on standard error.
  std::string error;
};

/// Options come first and may be combined; `--` ends them. An argument that
/// begins with '-' before `--` and is no known option, or an option with a
/// bad value, refuses the whole command line. --help wins over --version,
/// both over running.
ToolOptions parseOptions(const std::vector<std::string>& arguments);

/// The text of --help, lines ending in LF.
std::string helpText();
/// The text of --version: "velmora-maint VERSION" and a line end.
std::string versionText();

#endif  // VELMORA_TOOL_OPTIONS_H_
