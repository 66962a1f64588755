#include "tool/dry_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "maintenance/run.h"
#include "platform/file_system_wrapper.h"
#include "platform/posix_platform.h"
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
  int pathInfo(const std::string& path, FileInfo* info) override {
    // The data directory the archive compares with is the real one.
    return target().pathInfo(path == "." ? home_ : path, info);
  }
  int makeDirectory(const std::string& path) override {
    FileInfo ignored;
    if (target().pathInfo(path, &ignored) == 0 ||
        std::find(folders_.begin(), folders_.end(), path) != folders_.end()) {
      return -EEXIST;
    }
    folders_.push_back(path);
    return 0;
  }
  int moveInto(const std::string& name, const std::string& directory) override {
    int made = target().makeDirectory(kMovedAside);
    if (made < 0 && made != -EEXIST) {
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

void complain(const std::string& what) {
  std::string line =
      "velmora-maint: --dry-run: " + what + ": " + std::strerror(errno) + "\n";
  std::fputs(line.c_str(), stderr);
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies `name` from `from` into `to` under the same name and mode. A file we
// may not read becomes an empty one with its mode, so the run meets the same
// refusal. Returns false (errno set) when the copy cannot be made.
bool copyFile(int from, int to, const std::string& name, mode_t mode) {
  int in = ::openat(from, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0 && errno != EACCES) {
    return false;
  }
  int out =
      ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[65536];
  while (ok && in >= 0) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = writeAll(out, buffer, static_cast<std::size_t>(n));
  }
  ok = ok && ::fchmod(out, mode & 07777) == 0;
  int saved = errno;
  if (in >= 0) {
    ::close(in);
  }
  if (out >= 0) {
    ::close(out);
  }
  errno = saved;
  return ok;
}

// The regular files among the six, by stored name, copied from the current
// directory into `to`.
bool copyTheFiles(int to) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
  if (!dir) {
    complain("cannot read the current directory");
    return false;
  }
  int from = ::dirfd(dir.get());
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    int which = whichFile(name);
    struct stat st;
    if (which < 0 ||
        ::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    bool live = which < 2;
    if (S_ISLNK(st.st_mode) && !live) {
      // The run never writes through a link nor renames onto one: the
      // same link here makes it refuse the same way, touching nothing.
      char target[4096];
      ssize_t n = ::readlinkat(from, name.c_str(), target, sizeof target - 1);
      if (n < 0 ||
          (target[n] = '\0', ::symlinkat(target, to, name.c_str())) != 0) {
        complain("cannot copy the link " + name);
        return false;
      }
      continue;
    }
    if (S_ISLNK(st.st_mode) && ::fstatat(from, name.c_str(), &st, 0) != 0) {
      continue;  // a dangling live link reads as a missing file
    }
    bool refused =
        !S_ISREG(st.st_mode) || (which < 4 && !live && st.st_nlink > 1);
    if (refused) {
      // What the run refuses to read or write; a FIFO here is refused too.
      if (::mkfifoat(to, name.c_str(), 0600) != 0) {
        complain("cannot stand in for " + name);
        return false;
      }
      continue;
    }
    if (!copyFile(from, to, name, st.st_mode)) {
      complain("cannot copy " + name);
      return false;
    }
  }
  return true;
}

// 0 once `dir` is ours alone, or -errno.
int lockDirectoryOf(int dir) {
  while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      return -errno;
    }
  }
  return 0;
}

std::vector<DryRunFile> filesIn(const std::string& path) {
  std::vector<DryRunFile> files;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) {
    return files;
  }
  while (struct dirent* entry = ::readdir(dir.get())) {
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) == 0 &&
        S_ISREG(st.st_mode)) {
      files.push_back({entry->d_name, static_cast<std::uint64_t>(st.st_size)});
    }
  }
  std::sort(
      files.begin(), files.end(),
      [](const DryRunFile& a, const DryRunFile& b) { return a.name < b.name; });
  return files;
}

void removeDirectory(const std::string& path) {
  ::chmod(path.c_str(), 0700);
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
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
  std::error_code noPath;
  std::string homePath = std::filesystem::current_path(noPath).string();
  if (noPath) {
    errno = noPath.value();
    complain("cannot learn the current directory");
    return 255;
  }
  RunOptions inCopies = options;
  // The run happens elsewhere; the archive folder stays where it is meant.
  if (!inCopies.archiveDirectory.empty() &&
      inCopies.archiveDirectory.front() != '/') {
    inCopies.archiveDirectory = homePath + "/" + inCopies.archiveDirectory;
  }
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && *base ? base : "/tmp") +
                     "/velmora-dry-run-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    complain("cannot make a private directory");
    return 255;
  }
  int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Held until the preview ends, so no run rotates the files meanwhile; a run
  // that holds it makes the preview fail as a second run would.
  int homeLock = home >= 0 ? lockDirectoryOf(home) : 0;
  int copies = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ready =
      home >= 0 && copies >= 0 && (homeLock < 0 || copyTheFiles(copies));
  // A directory we may not write into makes the run fail as it would here.
  bool readOnly = ready && ::access(".", W_OK) != 0;
  if (ready && readOnly) {
    ::fchmod(copies, 0500);
  }
  if (ready && ::fchdir(copies) != 0) {
    complain("cannot enter " + path);
    ready = false;
  }
  if (copies >= 0) {
    ::close(copies);
  }
  if (!ready) {
    if (home >= 0) {
      ::close(home);
    }
    removeDirectory(path);
    return 255;
  }

  PosixPlatform posix;
  RecordingFileSystem files(posix.platform().files, homeLock, homePath);
  Platform platform{files, posix.platform().terminal, posix.platform().keyboard,
                    posix.platform().clock, posix.platform().printer};
  int status =
      programStart(platform, arguments, environment, runMaintenance, inCopies);

  if (::fchdir(home) != 0) {
    complain("cannot go back to the directory");
  }
  ::close(home);
  std::string trailer;
  Terminal& terminal = platform.terminal;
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
    for (const std::string& line :
         describeRotation(files.renames(), filesIn(path))) {
      trailer += line + "\r\n";
    }
    terminal.writeStdout(trailer.data(), trailer.size());
  }
  removeDirectory(path);
  return status;
}
