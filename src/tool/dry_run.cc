/*
 * Runs the normal maintenance program over a file system wrapper that notes renames and moves,
 * then prints those notes as text. It first finds a place for the preview's own files, since
 * without one the run cannot start and the answer is status 2. The run then goes through
 * programStart with the real terminal, clock and printer, and only the files replaced. Afterwards
 * the wrapper is asked what it noted: plan lines go to standard output, warnings about locking and
 * write access to standard error, and the run's own status is returned unchanged.
 */
#include "tool/dry_run.h"

#include <memory>

#include "maintenance/run.h"
#include "platform/posix_platform.h"
#include "platform/spill_files.h"
#include "services/files/file_errors.h"
#include "services/files/spill_file.h"
#include "services/runtime/program.h"

namespace {

// The value of the entry `name=` of `environment`, or "".
std::string environmentValue(const std::vector<std::string>& environment,
                             const std::string& name) {
  // The first matching entry wins. The size test keeps entry[name.size()] in range, and the '='
  // test keeps TMPDIR from matching TMPDIRX=/a.
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() &&
        entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return "";
}

}  // namespace

std::vector<std::string> describeRotation(
    const std::vector<std::pair<std::string, std::string>>& renames,
    const std::vector<DryRunFile>& filesAfter) {
  std::vector<std::string> lines;
  for (const auto& [from, to] : renames) {
    lines.push_back("dry run: " + from + " would become " + to);
  }
  if (renames.empty()) {
    lines.push_back("dry run: nothing would be renamed");
  }
  std::string state = "dry run: the files would then be";
  if (filesAfter.empty()) {
    state += " none";
  }
  // Files A of 1 byte and B of 20 give "... would then be A (1 byte), B (20 bytes)".
  for (std::size_t i = 0; i < filesAfter.size(); ++i) {
    state += (i == 0 ? " " : ", ") + filesAfter[i].name + " (" +
             std::to_string(filesAfter[i].size) +
             (filesAfter[i].size == 1 ? " byte)" : " bytes)");
  }
  lines.push_back(state);
  lines.push_back("dry run: no file of this directory was changed");
  return lines;
}

std::vector<std::string> describeArchive(
    const std::vector<std::string>& folders,
    const std::vector<std::pair<std::string, std::string>>& moves) {
  std::vector<std::string> lines;
  for (const std::string& folder : folders) {
    lines.push_back("dry run: folder " + folder + " would be made");
  }
  for (const auto& [from, to] : moves) {
    lines.push_back("dry run: " + from + " would move to " + to);
  }
  return lines;
}

int dryRun(Platform& real, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment,
           const RunOptions& options) {
  Terminal& terminal = real.terminal;
  RunOptions preview = options;
  preview.dryRun = true;
  // A preview is no month's run: the system log keeps only real ones.
  preview.syslog = false;
  // A directory this account may only read, or a read-only mount, cannot
  // hold the preview's files: they go where temporary files go, and so do
  // the run's own.
  std::unique_ptr<SpillFiles> scratch;
  // A trial file shows whether the current directory can hold the preview's files; a negative
  // result is the negated errno, used in the refusal below.
  int here = real.files.createUnnamed();
  if (here >= 0) {
    real.files.close(here);
  } else {
    // The first place that is not empty is the only one tried: --temp-dir, then TMPDIR, then /tmp.
    // `named` follows it so that the refusal says which setting to change.
    std::string place = options.tempDirectory;
    std::string named = "--temp-dir";
    if (place.empty()) {
      place = environmentValue(environment, "TMPDIR");
      named = "TMPDIR";
    }
    if (place.empty()) {
      place = "/tmp";
      named = "the temporary directory";
    }
    int error = 0;
    scratch = real.files.spillFilesAt(place, &error);
    // Opening the place is not enough: it is also asked whether it can hold spill files, and
    // either error ends in the refusal.
    if (scratch != nullptr) {
      error = spillPlaceError(*scratch);
    }
    if (error != 0) {
      std::string refusal =
          "velmora-maint: --dry-run: this directory cannot hold the files of "
          "the preview (" +
          errorText(-here) + "), nor can " + named + " " + place + " (" +
          errorText(error) +
          "); set --temp-dir or TMPDIR to a directory this account may "
          "write\nTry 'velmora-maint --help'.\n";
      terminal.writeStderr(refusal.data(), refusal.size());
      return 2;
    }
    // Only an empty setting is filled in; a --temp-dir that was given is already the place tried.
    if (preview.tempDirectory.empty()) {
      preview.tempDirectory = place;
    }
  }
  // `scratch` is null when the current directory can hold the files. It is declared before
  // `files`, so it outlives the wrapper that points to it.
  PreviewFileSystem files(real.files, scratch.get());
  Platform platform{files,      terminal,     real.keyboard,
                    real.clock, real.printer, real.cores};
  int status =
      programStart(platform, arguments, environment, runMaintenance, preview);

  // On the console the run's end left the cursor below the frame, after
  // the summary: the lines follow there.
  std::string trailer;
  // Locked out, the run did nothing: there is no rotation to tell of.
  if (!files.pastLock()) {
    return status;
  }
  for (const std::string& line :
       describeArchive(files.folders(), files.moves())) {
    trailer += line + "\r\n";
  }
  // The plan is still printed after this line, so the reader sees both the limit and what was
  // noted.
  if (status == kHeldBackStatus) {
    trailer += "dry run: --max-drop " + options.maxDrop.text +
               " would hold the rotation back\r\n";
  }
  for (const std::string& line :
       describeRotation(files.renames(), files.filesAfter())) {
    trailer += line + "\r\n";
  }
  terminal.writeStdout(trailer.data(), trailer.size());
  std::string notes;
  if (files.lockError() != 0) {
    notes += "velmora-maint: dry run: this directory could not be locked (" +
             errorText(files.lockError()) +
             "), so a run started meanwhile could have changed the files "
             "this preview read\n";
  }
  // This only adds a note: a preview that worked keeps its status even where a real run would be
  // refused.
  if (int refused = currentDirectoryWriteError(); refused != 0) {
    notes +=
        "velmora-maint: dry run: this account cannot write this "
        "directory (" +
        errorText(refused) + "); a real run must be able to\n";
  }
  if (!notes.empty()) {
    terminal.writeStderr(notes.data(), notes.size());
  }
  return status;
}
