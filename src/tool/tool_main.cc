/*
 * Turns the command line into one action and its exit status. The parsed options are copied into a
 * RunOptions, and for a run or a dry run the memory budget, the spill directory and the spare list
 * are settled first. A switch then prints a text, hands over to dryRun, or gives programStart the
 * body to execute: recovery, restore, undo or the maintenance run. Problems with the options or
 * the files they name end with status 2 and a message on standard error before any of those bodies
 * starts.
 */
#include "tool/tool_main.h"

#include <cstdint>
#include <memory>
#include <string>

#include "maintenance/archive/spare_list.h"
#include "maintenance/common/memory_budget.h"
#include "maintenance/restore/restore.h"
#include "maintenance/restore/restore_list.h"
#include "maintenance/restore/undo.h"
#include "maintenance/rotation/recovery.h"
#include "maintenance/run.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "platform/spill_files.h"
#include "services/files/durable_file.h"
#include "services/files/spill_file.h"
#include "services/runtime/program.h"
#include "tool/dry_run.h"
#include "tool/options.h"

namespace {

enum class Stream : std::uint8_t { out, error };

// Why `directory` cannot hold the run's spill files, or "" when it can:
// one is made, written and read back there.
std::string tempDirectoryProblem(Platform& platform,
                                 const std::string& directory) {
  int error = 0;
  std::unique_ptr<SpillFiles> files =
      platform.files.spillFilesAt(directory, &error);
  // Without an object to probe, the error spillFilesAt reported stands; otherwise the probe's own
  // result replaces it. The object goes away on return, and the caller passes on just the
  // directory's name.
  if (files != nullptr) {
    error = spillPlaceError(*files);
  }
  return error == 0 ? "" : tempDirectoryRefusal(directory, error);
}

// Through the platform's terminal, as the run would write it.
bool print(Platform& platform, Stream stream, const std::string& text) {
  // The result says whether the write succeeded. Help and version turn a failure into status 255;
  // refusals ignore it and return 2 either way.
  Terminal& terminal = platform.terminal;
  return stream == Stream::out ? terminal.writeStdout(text.data(), text.size())
                               : terminal.writeStderr(text.data(), text.size());
}

}  // namespace

int toolMain(Platform& platform, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
  ToolOptions options = parseOptions(arguments);
  RunOptions run;
  run.archiveDirectory = options.archiveDirectory;
  run.maxDrop = options.maxDrop;
  run.syslog = options.syslog;
  run.keep = options.keep;
  run.compress = options.compress;
  run.quiet = options.quiet;
  // The other actions skip this block and keep the RunOptions defaults for the budget, the
  // temporary directory and the spare names.
  if (options.action == ToolAction::run ||
      options.action == ToolAction::dryRun) {
    MemoryLimits limits = findMemoryLimits();
    run.addressSpaceLimited = limits.addressSpace.has_value();
    // A --memory of 0 counts as not given, and the budget is then worked out from the limits found
    // and the cores. It has to be known before the spare list is loaded, which gets it as an
    // argument.
    run.memoryBudget =
        options.memory != 0
            ? options.memory
            : defaultMemoryBudget(limits, reservedAddressSpace(platform.cores));
    if (!options.tempDirectory.empty()) {
      // Refused before anything moves, as a bad option is.
      std::string why = tempDirectoryProblem(platform, options.tempDirectory);
      if (!why.empty()) {
        print(platform, Stream::error,
              "velmora-maint: " + why + "\nTry 'velmora-maint --help'.\n");
        return 2;
      }
      run.tempDirectory = options.tempDirectory;
    }
    if (!options.spareFile.empty()) {
      // Refused before anything moves, as a bad option is.
      std::string why = loadSpareList(platform, options.spareFile,
                                      &run.spareNames, run.memoryBudget);
      if (!why.empty()) {
        print(platform, Stream::error,
              "velmora-maint: cannot read the --spare list " +
                  options.spareFile + ": " + why +
                  "\nTry 'velmora-maint --help'.\n");
        return 2;
      }
      run.spare = true;
      // The names are held for the whole run, inside its budget.
      if (run.memoryBudget != 0) {
        // With a budget of 1000 and names taking 200, the run gets 800. A budget of 0 is left at
        // 0, since there is nothing to subtract from. The dry run copies `run` later, so it sees
        // the reduced figure too.
        run.memoryBudget -= spareNamesMemory(run.spareNames);
      }
    }
  }
  switch (options.action) {
    case ToolAction::refused:
      print(platform, Stream::error,
            "velmora-maint: " + options.error +
                "\nTry 'velmora-maint --help'.\n");
      return 2;
    case ToolAction::help:
      return print(platform, Stream::out, helpText()) ? 0 : 255;
    case ToolAction::version:
      return print(platform, Stream::out, versionText()) ? 0 : 255;
    case ToolAction::dryRun: {
      // The preview moves no backup, so it has none to compress or prune.
      RunOptions preview = run;
      // Changed on a copy; the spare names, budget and temporary directory settled above still
      // reach the preview.
      preview.compress = false;
      preview.keep = 0;
      return dryRun(platform, options.arguments, environment, preview);
    }
    case ToolAction::recover: {
      bool dry = options.dryRecover;
      // The empty braces stand where a run passes its command-line arguments: recovery gets none.
      return programStart(
          platform, {}, environment,
          [dry](Runtime& rt) { recoverRotation(rt, dry); }, run);
    }
    case ToolAction::restore: {
      RestoreRequest request;
      request.names = options.restoreNames;
      request.from = options.restoreFrom;
      request.todayDate = options.restoreToday;
      request.dryRun = options.dryRestore;
      if (!options.restoreList.empty()) {
        // Refused before anything moves, as a bad option is.
        std::string text;
        std::uint64_t size = 0;
        std::string why = readRegularFile(
            platform, options.restoreList,
            [&text](std::string_view piece) {
              text.append(piece);
              return true;
            },
            &size);
        // Parsed even when the read failed, which does no harm: `why` is tested first, so the read
        // error is the one reported and a partial list is never used.
        std::vector<std::string> listed = restoreNamesOf(text);
        if (why.empty() && listed.empty()) {
          // A list without names is refused even if --restore gave some, so a wrong or empty file
          // does not pass unnoticed.
          why = "it names nobody";
        }
        if (!why.empty()) {
          print(platform, Stream::error,
                "velmora-maint: cannot read the --restore-list " +
                    options.restoreList + ": " + why +
                    "\nTry 'velmora-maint --help'.\n");
          return 2;
        }
        // Listed names follow those from --restore. Nothing is filtered here, so a name given both
        // ways is in the request twice.
        request.names.insert(request.names.end(), listed.begin(), listed.end());
      }
      // The flag is needed in both places: programStart sees only `run`, and restoreUsers is
      // handed only the request.
      run.dryRun = request.dryRun;
      // The lambda refers to `request`, a local of this block, so it must not be kept or called
      // after programStart returns.
      return programStart(
          platform, {}, environment,
          [&request](Runtime& rt) { restoreUsers(rt, request); }, run);
    }
    case ToolAction::undo: {
      // An undo has no dry flag of its own in the options; it shares dryRestore with the restore.
      run.dryRun = options.dryRestore;
      const std::string folder = options.undoFolder;
      const bool dry = options.dryRestore;
      return programStart(
          platform, {}, environment,
          [&folder, dry](Runtime& rt) { undoRun(rt, folder, dry); }, run);
    }
    // The one action that leaves the switch; every other case returns.
    case ToolAction::run:
      break;
  }
  // Set after the switch, so only a real run with an archive directory asks for a record; the
  // preview's copy was made without it.
  run.recordRun = !run.archiveDirectory.empty();
  return programStart(platform, options.arguments, environment, runMaintenance,
                      run);
}
