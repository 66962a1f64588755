/*
 * Acts out a maintenance run on a picture of the directory instead of on its files. The
 * constructor copies the names into entries_, and creating, renaming, removing and moving then
 * change that map, so the run sees the effect of its own earlier steps. What it writes goes to
 * nameless files kept open through duplicated handles. Folders it would make and backups it would
 * move are noted in folders_, moves_ and movedInfo_, while wouldBe_ and paths_ lead from a folder
 * handle back to its path.
 */
#include "tool/preview_file_system.h"

#include <algorithm>

#include "maintenance/rotation/rotation_journal.h"
#include "services/files/file_errors.h"
#include "services/files/names.h"
#include "services/files/rotation_names.h"
#include "services/files/spill_file.h"

PreviewFileSystem::PreviewFileSystem(FileSystem& real, SpillFiles* scratch)
    : FileSystemWrapper(real), scratch_(scratch) {
  std::vector<std::string> names;
  // A constructor cannot return the failure, so it is kept for list() to give back.
  listError_ = real.list(&names);
  for (std::string& name : names) {
    // The key is the name the run sees, the first field the name on disk, and -1 means that no
    // handle is held. A rename moves the entry to another key and leaves the disk name alone.
    entries_[name] = Entry{name, -1};
  }
}

// Closes the handles still held for files made during the preview; entries that stand for files on
// disk have none.
PreviewFileSystem::~PreviewFileSystem() {
  for (auto& [name, entry] : entries_) {
    if (entry.handle >= 0) {
      target().close(entry.handle);
    }
  }
}

// Takes the sizes from the state the run left behind. Links are followed, and a name that cannot
// be looked up or is no regular file is left out.
std::vector<DryRunFile> PreviewFileSystem::filesAfter() {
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

int PreviewFileSystem::lockDirectory() {
  int status = target().lockDirectory();
  // A lock that this filesystem cannot give at all does not stop a
  // preview, which changes nothing; it is said after the run instead.
  if (status < 0 && isLockUnavailable(-status)) {
    lockError_ = -status;
    status = 0;
  }
  // Stays true once a lock was obtained. It has to come after the change of status above, so that
  // an unavailable lock counts as passed too; other failures go back to the caller and do not
  // count.
  pastLock_ = pastLock_ || status == 0;
  return status;
}

int PreviewFileSystem::open(const std::string& name, OpenMode mode) {
  auto it = entries_.find(name);
  if (mode == OpenMode::createNew) {
    if (it != entries_.end()) {
      return -alreadyThereError();
    }
    int made = hiddenFile();
    if (made < 0) {
      return made;
    }
    // Two handles on one file: the caller gets `made` and may close it, while `kept` holds the
    // nameless file so that a later open by name still finds its content.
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
    // A file made in the preview has no name on disk to open, so a copy of its handle is given out
    // whatever the mode.
    return target().duplicate(it->second.handle);
  }
  // Nothing of the real directory is written in a preview.
  return mode == OpenMode::readOnly ? target().open(it->second.real, mode)
                                    : -readOnlyError();
}

int PreviewFileSystem::lookUp(const std::string& name, bool followLink,
                              FileInfo* info) {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    return -missingFileError();
  }
  // After user.suc became USER.TCR, a look-up of USER.TCR asks the disk about user.suc.
  return it->second.handle >= 0
             ? target().info(it->second.handle, info)
             : target().lookUp(it->second.real, followLink, info);
}

int PreviewFileSystem::list(std::vector<std::string>* names) {
  if (listError_ < 0) {
    return listError_;
  }
  names->clear();
  for (const auto& [name, entry] : entries_) {
    names->push_back(name);
  }
  return 0;
}

int PreviewFileSystem::remove(const std::string& name) {
  if (entries_.erase(name) == 0) {
    return -missingFileError();
  }
  return 0;
}

int PreviewFileSystem::rename(const std::string& from, const std::string& to) {
  auto it = entries_.find(from);
  if (it == entries_.end()) {
    return -missingFileError();
  }
  // An existing target is refused, not replaced; this also catches renaming a file to its own
  // name.
  if (entries_.count(to) != 0) {
    return -alreadyThereError();
  }
  // Must run while `from` is still in the map, since it looks the file up there.
  if (int refused = renameRefused(from); refused < 0) {
    return refused;
  }
  // Copied first, as erasing ends the life of what `it` points to.
  Entry entry = it->second;
  entries_.erase(it);
  entries_[to] = entry;
  renames_.emplace_back(from, to);
  return 0;
}

int PreviewFileSystem::linkUnnamed(int handle, const std::string& name) {
  if (entries_.count(name) != 0) {
    return -alreadyThereError();
  }
  // The entry gets a handle of its own, so the caller's stays the caller's to close.
  int kept = target().duplicate(handle);
  if (kept < 0) {
    return kept;
  }
  entries_[name] = Entry{"", kept};
  return 0;
}

int PreviewFileSystem::makeDirectory(const std::string& path) {
  FileInfo ignored;
  if (target().pathInfo(path, &ignored) == 0 ||
      std::find(folders_.begin(), folders_.end(), path) != folders_.end()) {
    return -alreadyThereError();
  }
  folders_.push_back(path);
  return 0;
}

int PreviewFileSystem::moveInto(const std::string& name,
                                const std::string& directory) {
  if (entries_.erase(name) == 0) {
    return -missingFileError();
  }
  moves_.emplace_back(name, directory + "/" + name);
  return 0;
}

// The archive through held folders: a folder the run would make is
// noted and stands in as a handle on the directory itself, which nothing
// here writes; a backup moved into it is noted and gone from the
// listing.
int PreviewFileSystem::openFolderAt(int folder, const std::string& path,
                                    bool followLink) {
  std::string full = pathIn(folder, path);
  if (isNoted(full)) {
    // The caller needs a real handle that can be closed like others; wouldBe_ remembers which path
    // it stands for.
    int handle = target().openFolderAt(kDataFolder, ".", false);
    if (handle >= 0) {
      wouldBe_[handle] = full;
    }
    return handle;
  }
  // A folder not yet made can hold only noted folders, and those were found just above.
  if (wouldBe_.count(folder) != 0) {
    return -missingFileError();
  }
  int handle = target().openFolderAt(folder, path, followLink);
  if (handle >= 0) {
    paths_[handle] = full;
  }
  return handle;
}

int PreviewFileSystem::readLinkAt(int folder, const std::string& name,
                                  FileInfo* link, std::string* linkTarget) {
  if (wouldBe_.count(folder) != 0) {
    return -missingFileError();
  }
  return target().readLinkAt(folder, name, link, linkTarget);
}

int PreviewFileSystem::info(int handle, FileInfo* info) {
  auto it = wouldBe_.find(handle);
  if (it == wouldBe_.end()) {
    return target().info(handle, info);
  }
  return notedInfo(it->second, info);
}

int PreviewFileSystem::infoAt(int folder, const std::string& name,
                              FileInfo* info) {
  std::string full = pathIn(folder, name);
  if (isNoted(full)) {
    return notedInfo(full, info);
  }
  // Comes before the test for a noted folder, because a backup moved into such a folder has to be
  // found there.
  if (auto moved = movedInfo_.find(full); moved != movedInfo_.end()) {
    *info = moved->second;
    return 0;
  }
  if (wouldBe_.count(folder) != 0) {
    return -missingFileError();
  }
  // Goes through the map, so earlier renames and removals count.
  if (folder == kDataFolder) {
    return lookUp(name, false, info);
  }
  return target().infoAt(folder, name, info);
}

int PreviewFileSystem::makeFolderAt(int folder, const std::string& name,
                                    std::uint32_t /*mode*/) {
  std::string full = pathIn(folder, name);
  FileInfo ignored;
  // For a noted folder only the notes are asked, since its handle is really one on the data
  // directory.
  if (isNoted(full) || (wouldBe_.count(folder) == 0 &&
                        target().infoAt(folder, name, &ignored) == 0)) {
    return -alreadyThereError();
  }
  folders_.push_back(full);
  return 0;
}

int PreviewFileSystem::changeMode(int handle, std::uint32_t mode) {
  return wouldBe_.count(handle) != 0 ? 0 : target().changeMode(handle, mode);
}

int PreviewFileSystem::renameAt(int fromFolder, const std::string& from,
                                int toFolder, const std::string& to) {
  if (fromFolder != kDataFolder || toFolder == kDataFolder) {
    return -readOnlyError();
  }
  FileInfo moved;
  // Read before the entry goes, as infoAt must still be able to describe the backup at its new
  // path.
  if (lookUp(from, false, &moved) != 0) {
    return -missingFileError();
  }
  entries_.erase(from);
  std::string full = pathIn(toFolder, to);
  movedInfo_[full] = moved;
  moves_.emplace_back(from, full);
  return 0;
}

int PreviewFileSystem::listAt(int folder, std::vector<FolderEntry>* entries) {
  if (wouldBe_.count(folder) != 0) {
    entries->clear();
    return 0;
  }
  return target().listAt(folder, entries);
}

int PreviewFileSystem::sync(int handle) {
  (void)handle;
  return 0;
}

int PreviewFileSystem::close(int handle) {
  // Forgotten along with the handle, because the system may give the same number to the next
  // folder opened, which would then be taken for this one.
  wouldBe_.erase(handle);
  paths_.erase(handle);
  return target().close(handle);
}

// Entries change without the real directory changing: never cached.
std::int64_t PreviewFileSystem::directoryVersion() {
  std::int64_t real = target().directoryVersion();
  return real < 0 ? real : 0;
}

// A file with no name for what the run would write under a name.
int PreviewFileSystem::hiddenFile() {
  return scratch_ != nullptr ? scratch_->create() : target().createUnnamed();
}

// The path of `name` in the folder of `folder`, as the run names it.
std::string PreviewFileSystem::pathIn(int folder,
                                      const std::string& name) const {
  if (!name.empty() && name[0] == '/') {
    return name;
  }
  // A handle in neither map leaves the parent empty and the name as it is. With /srv/old as
  // parent, 2027-02-01 becomes /srv/old/2027-02-01; a parent of "/" gets no second slash.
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

// A folder the run would make: the run's own, empty, one of its own.
bool PreviewFileSystem::isNoted(const std::string& path) const {
  return std::find(folders_.begin(), folders_.end(), path) != folders_.end();
}

int PreviewFileSystem::notedInfo(const std::string& path, FileInfo* info) {
  FileInfo here;
  int status = target().pathInfo(".", &here);
  if (status < 0) {
    return status;
  }
  *info = FileInfo{};
  info->kind = FileKind::directory;
  info->device = here.device;
  auto at = std::find(folders_.begin(), folders_.end(), path);
  // Numbers count down from the largest 64-bit value: 2^64-1 for the first noted folder, 2^64-2
  // for the second. Folders are only ever appended, so each keeps its number and two are never
  // taken for the same one.
  info->inode =
      ~std::uint64_t{0} - static_cast<std::uint64_t>(at - folders_.begin());
  info->owner = target().effectiveUser();
  info->mode = 0700;
  return 0;
}

// What the system would say to renaming `from` here: in a sticky
// directory the file or the directory must be ours. A directory this
// account may not write is said after the run, as the preview needs none.
int PreviewFileSystem::renameRefused(const std::string& from) {
  std::uint32_t self = target().effectiveUser();
  // User 0 is not bound by the sticky rule.
  if (self == 0) {
    return 0;
  }
  FileInfo here;
  FileInfo file;
  constexpr std::uint32_t kSticky = 01000;
  // Refuses only when all of it is known: if the directory or the file cannot be read, the rename
  // goes ahead. The link itself is looked at, not its target, since its owner is the one that
  // counts.
  if (target().pathInfo(".", &here) == 0 && (here.mode & kSticky) != 0 &&
      lookUp(from, false, &file) == 0 && file.owner != self &&
      here.owner != self) {
    return -notPermittedError();
  }
  return 0;
}
