/*
 * Sorts the options of a restore and an undo in two steps. takeRestoreOption checks one value by
 * itself and stores it in ToolOptions; restoreRefusal then judges the stored values together, so
 * it has to come after the last option is taken. Both answer with the text of a refusal, or an
 * empty string when there is none. restoreAsked tells whether the line gave one of these options.
 */
#include "tool/restore_options.h"

namespace {

// Names and a list file count alike, so either one satisfies the rules below, and both may be
// given at once.
bool restoring(const ToolOptions& options) {
  return !options.restoreNames.empty() || !options.restoreList.empty();
}

}  // namespace

std::string takeRestoreOption(ToolOptions* options, const std::string& name,
                              const std::string& value) {
  if (name == "--restore") {
    // An empty name would match every record whose first field is empty.
    if (value.empty()) {
      return "option '--restore' requires a name, not ''";
    }
    // Names add up when the option is repeated, while the folder and file options below keep only
    // the last value given.
    options->restoreNames.push_back(value);
    return "";
  }
  if (name == "--restore-date") {
    // A refused date also clears the flag: 'today' followed by 'friday' leaves it false and
    // returns the refusal.
    options->restoreToday = value == "today";
    return options->restoreToday ? ""
                                 : "invalid --restore-date '" + value +
                                       "': the only date it takes is 'today'";
  }
  // The three options left share this check. Any name other than --restore-list and --from ends up
  // in undoFolder, so a new option needs its own branch above.
  if (value.empty()) {
    return "option '" + name + "' requires " +
           (name == "--restore-list" ? "a file" : "a folder") + ", not ''";
  }
  (name == "--restore-list" ? options->restoreList
   : name == "--from"       ? options->restoreFrom
                            : options->undoFolder) = value;
  return "";
}

bool restoreAsked(const ToolOptions& options) {
  // A lone --from or --restore-date counts as well, though it restores nothing, and restoreRefusal
  // has a message for each.
  return restoring(options) || !options.undoFolder.empty() ||
         !options.restoreFrom.empty() || options.restoreToday;
}

std::string restoreRefusal(const ToolOptions& options, bool recover,
                           bool tail) {
  const bool restore = restoring(options);
  const bool undo = !options.undoFolder.empty();
  // The first rule broken gives the message, so the order decides what the user reads: --restore
  // with --undo but no --from is told of the missing --from, not of the clash.
  if (restore && options.restoreFrom.empty()) {
    return "option '--restore' needs --from FOLDER";
  }
  if (!restore && !options.restoreFrom.empty()) {
    return "option '--from' needs --restore NAME or --restore-list FILE";
  }
  if (!restore && options.restoreToday) {
    return "option '--restore-date' needs --restore NAME";
  }
  if (restore && undo) {
    return "options '--restore' and '--undo' go apart";
  }
  // Taken and then left unused, they would tell the sysop something
  // happened that did not.
  const char* runOnly = !options.spareFile.empty() ? "--spare"
                        : options.maxDrop.set      ? "--max-drop"
                        : options.keep > 0         ? "--keep"
                        : options.compress         ? "--compress"
                                                   : nullptr;
  // Only the first option found is named: with both --keep and --compress given, the message
  // speaks of --keep.
  if ((restore || undo) && runOnly != nullptr) {
    return std::string("option '") + runOnly +
           "' is for a maintenance run, not for '--restore' or '--undo'";
  }
  // Neither this test nor the next looks at `restore` or `undo`, so a plain recovery or a run with
  // a tail would be refused too. Call this only when restoreAsked is true.
  if (recover) {
    return "option '--recover' goes alone, without '--restore' or '--undo'";
  }
  if (tail) {
    return "'--restore' and '--undo' take no command tail";
  }
  return "";
}
