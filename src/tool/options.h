// The command line of the installed tool: the options in front of the
// command tail the maintenance run reads.
#ifndef VELMORA_TOOL_OPTIONS_H_
#define VELMORA_TOOL_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "services/runtime/runtime.h"

enum class ToolAction : unsigned char {
  run,
  help,
  version,
  dryRun,
  recover,
  restore,
  undo,
  refused
};

struct ToolOptions {
  ToolAction action = ToolAction::run;
  /// What the maintenance run gets as its command tail.
  std::vector<std::string> arguments;
  /// --archive DIR: where the backups of earlier runs go; empty for none.
  std::string archiveDirectory;
  /// --max-drop PERCENT.
  DropCap maxDrop;
  /// --syslog.
  bool syslog = false;
  /// --spare FILE: the list of names to carry whatever their date.
  std::string spareFile;
  /// --keep N: dated folders left in the archive; 0 for all.
  int keep = 0;
  /// --compress.
  bool compress = false;
  /// --quiet.
  bool quiet = false;
  /// --memory SIZE: the run's memory budget in bytes; 0 for the default.
  std::uint64_t memory = 0;
  /// --temp-dir DIR: where the run's spill files go; empty for the data
  /// directory.
  std::string tempDirectory;
  /// --dry-run with --recover: only say what recovering would do.
  bool dryRecover = false;
  /// --restore NAME, each time it is given.
  std::vector<std::string> restoreNames;
  /// --restore-list FILE.
  std::string restoreList;
  /// --from FOLDER: the archive's folder a restore reads.
  std::string restoreFrom;
  /// --restore-date today.
  bool restoreToday = false;
  /// --undo FOLDER.
  std::string undoFolder;
  /// --dry-run with --restore or --undo.
  bool dryRestore = false;
  /// With `refused`: what is wrong, for one line on standard error.
  std::string error;
};

/// Options come first and may be combined; `--` ends them. An argument that
/// begins with '-' before `--` and is no known option, an option with a bad
/// value, or a tail before `--` other than TEST (any case, leading spaces)
/// refuses the whole command line, with a "did you mean" for a near miss.
/// --help or --version anywhere before `--` wins over all of that; --help
/// over --version.
ToolOptions parseOptions(const std::vector<std::string>& arguments);

/// Reads a percentage from 0 to 100 with at most six decimals ("50",
/// "12.5", ".5"); false for anything else.
bool parsePercentage(const std::string& text, DropCap* cap);

/// The text of --help, lines ending in LF.
std::string helpText();
/// The text of --version: "velmora-maint VERSION" and a line end.
std::string versionText();

#endif  // VELMORA_TOOL_OPTIONS_H_
