#include "tool/dry_run.h"

#include <algorithm>
#include <map>
#include <memory>

#include "maintenance/rotation/rotation_journal.h"
#include "maintenance/run.h"
#include "platform/file_system_wrapper.h"
#include "platform/posix_platform.h"
#include "platform/spill_files.h"
#include "services/files/file_errors.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/files/spill_file.h"
#include "services/runtime/program.h"

namespace {

// The value of the entry `name=` of `environment`, or "".
std::string environmentValue(const std::vector<std::string>& environment,
                             const std::string& name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() &&
        entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return "";
}

// The directory as the run would leave it, over the real one, which is only
// read: names removed, renamed or given to the run's unnamed new files
// change a listing of its own, and the archive's folders and moves are
// noted, not made. What the run writes goes into files with no name, which
// nothing outlives: in the directory, or in `scratch` where it has one.
class PreviewFileSystem final : public FileSystemWrapper {
 public:
  PreviewFileSystem(FileSystem& real, SpillFiles* scratch)
      : FileSystemWrapper(real), scratch_(scratch) {
    std::vector<std::string> names;
    listError_ = real.list(&names);
    for (std::string& name : names) {
      entries_[name] = Entry{name, -1};
    }
  }
  ~PreviewFileSystem() override {
    for (auto& [name, entry] : entries_) {
      if (entry.handle >= 0) {
        target().close(entry.handle);
      }
    }
  }

  /// Whether the run got past the directory's lock: a run locked out did
  /// nothing to tell of.
  bool pastLock() const { return pastLock_; }
  /// The error of a lock that could not be taken at all, or 0.
  int lockError() const { return lockError_; }
  const std::vector<std::pair<std::string, std::string>>& renames() const {
    return renames_;
  }
  const std::vector<std::string>& folders() const { return folders_; }
  const std::vector<std::pair<std::string, std::string>>& moves() const {
    return moves_;
  }
  /// The files of the rotation as the run would leave them, by name.
  std::vector<DryRunFile> filesAfter() {
    std::vector<DryRunFile> found;
    for (const auto& [name, entry] : entries_) {
      FileInfo info;
      if ((isRotationName(name) || sameIgnoringCase(name, kJournalName)) &&
          lookUp(name, true, &info) == 0 && info.kind == FileKind::regular) {
        found.push_back({name, info.size});
      }
    }
    return found;
  }

  int lockDirectory() override {
    int status = target().lockDirectory();
    // A lock that this filesystem cannot give at all does not stop a
    // preview, which changes nothing; it is said after the run instead.
    if (status < 0 && isLockUnavailable(-status)) {
      lockError_ = -status;
      status = 0;
    }
    pastLock_ = pastLock_ || status == 0;
    return status;
  }
  int createUnnamed() override { return hiddenFile(); }
  int open(const std::string& name, OpenMode mode) override {
    auto it = entries_.find(name);
    if (mode == OpenMode::createNew) {
      if (it != entries_.end()) {
        return -alreadyThereError();
      }
      int made = hiddenFile();
      if (made < 0) {
        return made;
      }
      int kept = target().duplicate(made);
      if (kept < 0) {
        target().close(made);
        return kept;
      }
      entries_[name] = Entry{"", kept};
      return made;
    }
    if (it == entries_.end()) {
      return mode == OpenMode::createEmpty ? -readOnlyError()
                                           : -missingFileError();
    }
    if (it->second.handle >= 0) {
      return target().duplicate(it->second.handle);
    }
    // Nothing of the real directory is written in a preview.
    return mode == OpenMode::readOnly ? target().open(it->second.real, mode)
                                      : -readOnlyError();
  }
  int lookUp(const std::string& name, bool followLink,
             FileInfo* info) override {
    auto it = entries_.find(name);
    if (it == entries_.end()) {
      return -missingFileError();
    }
    return it->second.handle >= 0
               ? target().info(it->second.handle, info)
               : target().lookUp(it->second.real, followLink, info);
  }
  int list(std::vector<std::string>* names) override {
    if (listError_ < 0) {
      return listError_;
    }
    names->clear();
    for (const auto& [name, entry] : entries_) {
      names->push_back(name);
    }
    return 0;
  }
  int remove(const std::string& name) override {
    if (entries_.erase(name) == 0) {
      return -missingFileError();
    }
    return 0;
  }
  int rename(const std::string& from, const std::string& to) override {
    auto it = entries_.find(from);
    if (it == entries_.end()) {
      return -missingFileError();
    }
    if (entries_.count(to) != 0) {
      return -alreadyThereError();
    }
    if (int refused = renameRefused(from); refused < 0) {
      return refused;
    }
    Entry entry = it->second;
    entries_.erase(it);
    entries_[to] = entry;
    renames_.emplace_back(from, to);
    return 0;
  }
  int linkUnnamed(int handle, const std::string& name) override {
    if (entries_.count(name) != 0) {
      return -alreadyThereError();
    }
    int kept = target().duplicate(handle);
    if (kept < 0) {
      return kept;
    }
    entries_[name] = Entry{"", kept};
    return 0;
  }
  int startWriteBack(int /*handle*/) override { return 0; }
  int syncDirectory() override { return 0; }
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
    if (entries_.erase(name) == 0) {
      return -missingFileError();
    }
    moves_.emplace_back(name, directory + "/" + name);
    return 0;
  }
  int syncDirectoryAt(const std::string& /*path*/) override { return 0; }

  // The archive through held folders: a folder the run would make is
  // noted and stands in as a handle on the directory itself, which nothing
  // here writes; a backup moved into it is noted and gone from the
  // listing.
  int openFolderAt(int folder, const std::string& path,
                   bool followLink) override {
    std::string full = pathIn(folder, path);
    if (isNoted(full)) {
      int handle = target().openFolderAt(kDataFolder, ".", false);
      if (handle >= 0) {
        wouldBe_[handle] = full;
      }
      return handle;
    }
    if (wouldBe_.count(folder) != 0) {
      return -missingFileError();
    }
    int handle = target().openFolderAt(folder, path, followLink);
    if (handle >= 0) {
      paths_[handle] = full;
    }
    return handle;
  }
  int readLinkAt(int folder, const std::string& name, FileInfo* link,
                 std::string* linkTarget) override {
    if (wouldBe_.count(folder) != 0) {
      return -missingFileError();
    }
    return target().readLinkAt(folder, name, link, linkTarget);
  }
  int info(int handle, FileInfo* info) override {
    auto it = wouldBe_.find(handle);
    if (it == wouldBe_.end()) {
      return target().info(handle, info);
    }
    return notedInfo(it->second, info);
  }
  int infoAt(int folder, const std::string& name, FileInfo* info) override {
    std::string full = pathIn(folder, name);
    if (isNoted(full)) {
      return notedInfo(full, info);
    }
    if (auto moved = movedInfo_.find(full); moved != movedInfo_.end()) {
      *info = moved->second;
      return 0;
    }
    if (wouldBe_.count(folder) != 0) {
      return -missingFileError();
    }
    if (folder == kDataFolder) {
      return lookUp(name, false, info);
    }
    return target().infoAt(folder, name, info);
  }
  int makeFolderAt(int folder, const std::string& name,
                   std::uint32_t /*mode*/) override {
    std::string full = pathIn(folder, name);
    FileInfo ignored;
    if (isNoted(full) || (wouldBe_.count(folder) == 0 &&
                          target().infoAt(folder, name, &ignored) == 0)) {
      return -alreadyThereError();
    }
    folders_.push_back(full);
    return 0;
  }
  int changeMode(int handle, std::uint32_t mode) override {
    return wouldBe_.count(handle) != 0 ? 0 : target().changeMode(handle, mode);
  }
  int renameAt(int fromFolder, const std::string& from, int toFolder,
               const std::string& to) override {
    if (fromFolder != kDataFolder || toFolder == kDataFolder) {
      return -readOnlyError();
    }
    FileInfo moved;
    if (lookUp(from, false, &moved) != 0) {
      return -missingFileError();
    }
    entries_.erase(from);
    std::string full = pathIn(toFolder, to);
    movedInfo_[full] = moved;
    moves_.emplace_back(from, full);
    return 0;
  }
  int listAt(int folder, std::vector<FolderEntry>* entries) override {
    if (wouldBe_.count(folder) != 0) {
      entries->clear();
      return 0;
    }
    return target().listAt(folder, entries);
  }
  int sync(int handle) override {
    (void)handle;
    return 0;
  }
  int close(int handle) override {
    wouldBe_.erase(handle);
    paths_.erase(handle);
    return target().close(handle);
  }
  // Entries change without the real directory changing: never cached.
  std::int64_t directoryVersion() override {
    std::int64_t real = target().directoryVersion();
    return real < 0 ? real : 0;
  }

 private:
  struct Entry {
    std::string real;  ///< the real name it stands for, or
    int handle;        ///< a file of the run's with no name (>= 0)
  };

  // A file with no name for what the run would write under a name.
  int hiddenFile() {
    return scratch_ != nullptr ? scratch_->create() : target().createUnnamed();
  }

  // The path of `name` in the folder of `folder`, as the run names it.
  std::string pathIn(int folder, const std::string& name) const {
    if (!name.empty() && name[0] == '/') {
      return name;
    }
    std::string parent;
    if (auto it = wouldBe_.find(folder); it != wouldBe_.end()) {
      parent = it->second;
    } else if (auto known = paths_.find(folder); known != paths_.end()) {
      parent = known->second;
    }
    if (parent.empty() || parent == ".") {
      return name;
    }
    return parent.back() == '/' ? parent + name : parent + "/" + name;
  }
  bool isNoted(const std::string& path) const {
    return std::find(folders_.begin(), folders_.end(), path) != folders_.end();
  }
  // A folder the run would make: the run's own, empty, one of its own.
  int notedInfo(const std::string& path, FileInfo* info) {
    FileInfo here;
    int status = target().pathInfo(".", &here);
    if (status < 0) {
      return status;
    }
    *info = FileInfo{};
    info->kind = FileKind::directory;
    info->device = here.device;
    auto at = std::find(folders_.begin(), folders_.end(), path);
    info->inode =
        ~std::uint64_t{0} - static_cast<std::uint64_t>(at - folders_.begin());
    info->owner = target().effectiveUser();
    info->mode = 0700;
    return 0;
  }

  // What the system would say to renaming `from` here: in a sticky
  // directory the file or the directory must be ours. A directory this
  // account may not write is said after the run, as the preview needs none.
  int renameRefused(const std::string& from) {
    std::uint32_t self = target().effectiveUser();
    if (self == 0) {
      return 0;
    }
    FileInfo here;
    FileInfo file;
    constexpr std::uint32_t kSticky = 01000;
    if (target().pathInfo(".", &here) == 0 && (here.mode & kSticky) != 0 &&
        lookUp(from, false, &file) == 0 && file.owner != self &&
        here.owner != self) {
      return -notPermittedError();
    }
    return 0;
  }

  std::map<std::string, Entry> entries_;
  int listError_ = 0;
  bool pastLock_ = false;
  int lockError_ = 0;
  SpillFiles* scratch_;
  std::vector<std::pair<std::string, std::string>> renames_;
  std::vector<std::string> folders_;
  std::vector<std::pair<std::string, std::string>> moves_;
  std::map<int, std::string> paths_;           ///< held folders, by handle
  std::map<int, std::string> wouldBe_;         ///< handles on noted folders
  std::map<std::string, FileInfo> movedInfo_;  ///< backups moved, by path
};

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
  int here = real.files.createUnnamed();
  if (here >= 0) {
    real.files.close(here);
  } else {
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
    if (preview.tempDirectory.empty()) {
      preview.tempDirectory = place;
    }
  }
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
