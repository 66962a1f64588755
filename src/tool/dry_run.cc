#include "tool/dry_run.h"

#include <algorithm>
#include <memory>

#include "maintenance/recovery.h"
#include "maintenance/run.h"
#include "platform/file_system_wrapper.h"
#include "platform/posix_platform.h"
#include "services/files/file_errors.h"
#include "services/files/names.h"
#include "services/runtime/program.h"
#include "services/screen/terminal_writer.h"

namespace {

constexpr const char* kFileNames[] = {"user.suc",  "score.suc", "user.vlm",
                                      "score.vlm", "user.tcr",  "score.tcr"};

// The index in kFileNames of the file a stored name is, or -1.
int whichFile(const std::string& name) {
  for (int i = 0; i < 6; ++i) {
    // ASCII only, as the run itself matches names.
    if (sameIgnoringCase(name, kFileNames[i])) {
      return i;
    }
  }
  return -1;
}

// Where the copies of archived backups go, out of the run's way.
constexpr const char kMovedAside[] = ".archived";

// Passes every call on and notes the renames that succeed. The archive's
// calls only look at its real folder: folders are noted, not made, and a
// backup moved is the copy put aside.
class RecordingFileSystem final : public FileSystemWrapper {
 public:
  /// `homeLock` is how locking the previewed directory went: 0 or -errno;
  /// `home` is its path.
  RecordingFileSystem(FileSystem& real, int homeLock, std::string home)
      : FileSystemWrapper(real), homeLock_(homeLock), home_(std::move(home)) {}
  const std::vector<std::pair<std::string, std::string>>& renames() const {
    return renames_;
  }
  const std::vector<std::string>& folders() const { return folders_; }
  const std::vector<std::pair<std::string, std::string>>& moves() const {
    return moves_;
  }

  int lockDirectory() override {
    // The directory previewed is locked for the run, not the copies' one.
    return homeLock_ < 0 ? homeLock_ : target().lockDirectory();
  }
  int rename(const std::string& from, const std::string& to) override {
    int status = target().rename(from, to);
    if (status == 0) {
      renames_.emplace_back(from, to);
    }
    return status;
  }
  int lookUp(const std::string& name, bool followLink,
             FileInfo* info) override {
    int status = target().lookUp(name, followLink, info);
    // A copy changed just now: earlier backups are archived after the day
    // the real ones were made.
    FileInfo real;
    if (status == 0 && target().pathInfo(home_ + "/" + name, &real) == 0) {
      info->changedNs = real.changedNs;
    }
    return status;
  }
  int pathInfo(const std::string& path, FileInfo* info) override {
    // The data directory the archive compares with is the real one.
    return target().pathInfo(path == "." ? home_ : path, info);
  }
  int makeDirectory(const std::string& path) override {
    FileInfo ignored;
    if (target().pathInfo(path, &ignored) == 0 ||
        std::find(folders_.begin(), folders_.end(), path) != folders_.end()) {
      return -alreadyThereError();
    }
    folders_.push_back(path);
    return 0;
  }
  int moveInto(const std::string& name, const std::string& directory) override {
    int made = target().makeDirectory(kMovedAside);
    if (made < 0 && !isAlreadyThere(-made)) {
      return made;
    }
    int status = target().moveInto(name, kMovedAside);
    if (status == 0) {
      moves_.emplace_back(name, directory + "/" + name);
    }
    return status;
  }
  int syncDirectoryAt(const std::string& /*path*/) override { return 0; }

 private:
  int homeLock_;
  std::string home_;
  std::vector<std::pair<std::string, std::string>> renames_;
  std::vector<std::string> folders_;
  std::vector<std::pair<std::string, std::string>> moves_;
};

void complain(Terminal& terminal, const std::string& what, int error) {
  std::string line =
      "velmora-maint: --dry-run: " + what + ": " + errorText(error) + "\n";
  terminal.writeStderr(line.data(), line.size());
}

// Copies the open file `in` into a new file `name` of `to`, with `mode`.
// Without `in` (a file we may not read) the copy stays empty, so the run
// meets the same refusal. 0 or -errno.
int copyInto(FileSystem& from, int in, FileSystem& to, const std::string& name,
             std::uint32_t mode) {
  int out = to.open(name, OpenMode::createNew);
  if (out < 0) {
    return out;
  }
  int status = 0;
  char buffer[65536];
  while (status == 0 && in >= 0) {
    long n = from.read(in, buffer, sizeof buffer);
    if (n <= 0) {
      status = static_cast<int>(n);
      break;
    }
    for (long done = 0; status == 0 && done < n;) {
      long put =
          to.write(out, buffer + done, static_cast<std::size_t>(n - done));
      status =
          put > 0 ? 0 : (put == 0 ? -fullDiskError() : static_cast<int>(put));
      done += put > 0 ? put : 0;
    }
  }
  if (status == 0) {
    status = to.changeMode(out, mode);
  }
  to.close(out);
  return status;
}

// Copies `name` of `from` into `to` under the same name and mode. 0 or
// -errno.
int copyFile(FileSystem& from, FileSystem& to, const std::string& name,
             std::uint32_t mode) {
  int in = from.open(name, OpenMode::readOnly);
  if (in < 0 && !isRefused(-in)) {
    return in;
  }
  int status = copyInto(from, in, to, name, mode);
  if (in >= 0) {
    from.close(in);
  }
  return status;
}

// The regular files among the six, by stored name, copied from the current
// directory (`from`) into the private one.
bool copyTheFiles(Terminal& terminal, FileSystem& from,
                  PrivateDirectory& copies) {
  std::vector<std::string> names;
  if (int status = from.list(&names); status < 0) {
    complain(terminal, "cannot read the current directory", -status);
    return false;
  }
  for (const std::string& name : names) {
    int which = whichFile(name);
    FileInfo info;
    if (which < 0 || from.lookUp(name, false, &info) != 0) {
      continue;
    }
    bool live = which < 2;
    if (info.kind == FileKind::symbolicLink && !live) {
      // The run never writes through a link nor renames onto one: the
      // same link here makes it refuse the same way, touching nothing.
      if (int status = copies.copyLink(name); status < 0) {
        complain(terminal, "cannot copy the link " + name, -status);
        return false;
      }
      continue;
    }
    if (info.kind == FileKind::symbolicLink &&
        from.lookUp(name, true, &info) != 0) {
      continue;  // a dangling live link reads as a missing file
    }
    bool refused = info.kind != FileKind::regular ||
                   (which < 4 && !live && info.links > 1);
    if (refused) {
      // What the run refuses to read or write; a FIFO here is refused too.
      if (int status = copies.makeFifo(name); status < 0) {
        complain(terminal, "cannot stand in for " + name, -status);
        return false;
      }
      continue;
    }
    if (int status = copyFile(from, copies.files(), name, info.mode);
        status < 0) {
      complain(terminal, "cannot copy " + name, -status);
      return false;
    }
  }
  return true;
}

// The regular files of `files`' directory with their sizes, by name.
std::vector<DryRunFile> filesIn(FileSystem& files) {
  std::vector<DryRunFile> found;
  std::vector<std::string> names;
  if (files.list(&names) < 0) {
    return found;
  }
  for (const std::string& name : names) {
    FileInfo info;
    if (files.lookUp(name, true, &info) == 0 &&
        info.kind == FileKind::regular) {
      found.push_back({name, info.size});
    }
  }
  std::sort(
      found.begin(), found.end(),
      [](const DryRunFile& a, const DryRunFile& b) { return a.name < b.name; });
  return found;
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

int dryRun(const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment,
           const RunOptions& options) {
  PosixPlatform posix;
  Terminal& terminal = posix.platform().terminal;
  int error = 0;
  std::string homePath = currentDirectoryPath(&error);
  if (homePath.empty()) {
    complain(terminal, "cannot learn the current directory", error);
    return 255;
  }
  RunOptions inCopies = options;
  // A preview is no month's run: the system log keeps only real ones.
  inCopies.syslog = false;
  // The run happens elsewhere; the archive folder stays where it is meant.
  if (!inCopies.archiveDirectory.empty() &&
      inCopies.archiveDirectory.front() != '/') {
    inCopies.archiveDirectory = homePath + "/" + inCopies.archiveDirectory;
  }
  std::unique_ptr<PrivateDirectory> copies = PrivateDirectory::make(&error);
  if (!copies) {
    complain(terminal, "cannot make a private directory", error);
    return 255;
  }
  FileSystem& home = posix.platform().files;
  // Held until the preview ends, so no run rotates the files meanwhile; a run
  // that holds it makes the preview fail as a second run would.
  int homeLock = home.lockDirectory();
  if (homeLock == 0) {
    // A rotation stopped half way is refused here as the run would refuse
    // it; the copies would not show it.
    int interrupted = programStart(posix.platform(), {}, environment,
                                   refuseInterruptedRotation, inCopies);
    if (interrupted != 0) {
      return interrupted;
    }
  }
  if (homeLock == 0 && !copyTheFiles(terminal, home, *copies)) {
    return 255;
  }
  // A directory we may not write into makes the run fail as it would here.
  if (!currentDirectoryWritable()) {
    copies->makeReadOnly();
  }

  RecordingFileSystem files(copies->files(), homeLock, homePath);
  Platform platform{files, terminal, posix.platform().keyboard,
                    posix.platform().clock, posix.platform().printer};
  int status =
      programStart(platform, arguments, environment, runMaintenance, inCopies);

  std::string trailer;
  if (terminal.stdoutIsTerminal()) {
    // Below the frame, so the report stays in view.
    trailer += belowFrameBytes();
  }
  // Locked out, nothing was copied: there is no rotation to tell of.
  if (homeLock == 0) {
    for (const std::string& line :
         describeArchive(files.folders(), files.moves())) {
      trailer += line + "\r\n";
    }
    if (status == kHeldBackStatus) {
      trailer += "dry run: --max-drop " + options.maxDrop.text +
                 " would hold the rotation back\r\n";
    }
    for (const std::string& line :
         describeRotation(files.renames(), filesIn(copies->files()))) {
      trailer += line + "\r\n";
    }
    terminal.writeStdout(trailer.data(), trailer.size());
  }
  return status;
}
