// The options of a restore and an undo, which go apart from a run's.
#ifndef VELMORA_TOOL_RESTORE_OPTIONS_H_
#define VELMORA_TOOL_RESTORE_OPTIONS_H_

#include <string>

#include "tool/options.h"

/// Takes the value of --restore, --restore-date, --from, --restore-list or
/// --undo (`name`): why it is refused, or empty.
std::string takeRestoreOption(ToolOptions* options, const std::string& name,
                              const std::string& value);

/// True when the line asks for a restore or an undo (or gives one of their
/// options).
bool restoreAsked(const ToolOptions& options);

/// Why the restore's or undo's options cannot go together, with `recover`
/// and a command tail (`tail`) of the line; empty when they can.
std::string restoreRefusal(const ToolOptions& options, bool recover, bool tail);

#endif  // VELMORA_TOOL_RESTORE_OPTIONS_H_
