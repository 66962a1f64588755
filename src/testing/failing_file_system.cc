/*
 * The counted calls first ask fails(), which numbers and logs the call and says whether its turn
 * to fail has come. If so, the override gives back the chosen errno negated and the target never
 * sees the call; otherwise the target's own result returns unchanged. Both kinds of close depart
 * from this, as they must release the real handle. Spill files made here share the counter, log
 * and errno of the file system, so one call number may land on either sort of call. The counters
 * are never reset, so a number passed to failAt counts from construction, not from the moment it
 * is set.
 */
#include "testing/failing_file_system.h"

#include <utility>

// The spill files of the file system below, their calls counted and
// failed with the file system's own.
class FailingFileSystem::CountedSpillFiles final : public SpillFiles {
 public:
  // Owns `target` but only borrows `files`, whose counters it changes, so it must be gone before
  // the file system is.
  CountedSpillFiles(FailingFileSystem& files,
                    std::unique_ptr<SpillFiles> target)
      : files_(files), target_(std::move(target)) {}

  int create() override {
    // Asked before the target, so a failed create leaves no file behind and openSpillFiles_ stays
    // as it was.
    if (files_.fails("spillCreate", true)) {
      return -files_.error_;
    }
    int handle = target_->create();
    // A negative result is an errno, not a handle, and must not count as an open file.
    if (handle >= 0) {
      ++files_.openSpillFiles_;
    }
    return handle;
  }
  int writeAt(int handle, const void* bytes, std::size_t size,
              std::uint64_t offset) override {
    // A failed write stores nothing at `offset`, not even a part.
    if (files_.fails("spillWrite", true)) {
      return -files_.error_;
    }
    return target_->writeAt(handle, bytes, size, offset);
  }
  int readAt(int handle, void* buffer, std::size_t size,
             std::uint64_t offset) override {
    // Logged as spillRead, which keeps it apart from the file system's own readAt in the log.
    if (files_.fails("spillRead", true)) {
      return -files_.error_;
    }
    return target_->readAt(handle, buffer, size, offset);
  }
  // Neither counted nor failed, so closing moves no call number. The count drops after the target
  // has closed the file, so a count of zero means the closes are done. It is atomic because this
  // runs outside lock_.
  void close(int handle) override {
    target_->close(handle);
    --files_.openSpillFiles_;
  }

 private:
  FailingFileSystem& files_;
  std::unique_ptr<SpillFiles> target_;
};

// Asking for spill files is not counted; only the calls on them are. When the target gives none,
// its error is passed on as the target left it.
std::unique_ptr<SpillFiles> FailingFileSystem::spillFilesAt(
    const std::string& path, int* error) {
  std::unique_ptr<SpillFiles> files = target().spillFilesAt(path, error);
  if (files == nullptr) {
    return nullptr;
  }
  return std::make_unique<CountedSpillFiles>(*this, std::move(files));
}

// Both counters rise before they are compared, so the first call is number 1 and a setting of 0
// matches nothing. Example: after open, spillCreate and spillWrite, calls_ is 3 and spillCalls_ is
// 2, so failAt_ = 3 or failSpillAt_ = 2 would each fail that spillWrite. With persistent_ the
// later calls fail too, but only those chosen by failAt_; a failSpillAt_ failure happens once.
bool FailingFileSystem::fails(const char* kind, bool spill) {
  // Held for the counting and the log only, not for the target's call, so the log shows the order
  // in which calls were numbered, not the order in which they finished.
  std::lock_guard<std::mutex> hold(lock_);
  ++calls_;
  spillCalls_ += spill ? 1 : 0;
  bool failing = (failAt_ > 0 &&
                  (calls_ == failAt_ || (persistent_ && calls_ > failAt_))) ||
                 (spill && spillCalls_ == failSpillAt_);
  log_.push_back(failing ? std::string(kind) + "!" : std::string(kind));
  return failing;
}

int FailingFileSystem::lockDirectory() {
  if (fails("lockDirectory")) {
    return -error_;
  }
  return target().lockDirectory();
}

int FailingFileSystem::open(const std::string& name, OpenMode mode) {
  if (fails("open")) {
    return -error_;
  }
  return target().open(name, mode);
}

// On a planned failure `*info` keeps what the caller had in it.
int FailingFileSystem::lookUp(const std::string& name, bool followLink,
                              FileInfo* info) {
  if (fails("lookUp")) {
    return -error_;
  }
  return target().lookUp(name, followLink, info);
}

// A planned failure consumes no bytes, so the handle's position stays and a repeated read starts
// at the same place.
long FailingFileSystem::read(int handle, void* buffer, std::size_t size) {
  if (fails("read")) {
    return -error_;
  }
  return target().read(handle, buffer, size);
}

long FailingFileSystem::readAt(int handle, void* buffer, std::size_t size,
                               std::uint64_t offset) {
  if (fails("readAt")) {
    return -error_;
  }
  return target().readAt(handle, buffer, size, offset);
}

// The result is a pointer, so the errno goes out through `error`, and positive, unlike the negated
// values the other calls return.
std::unique_ptr<FileView> FailingFileSystem::view(int handle, std::size_t size,
                                                  int* error) {
  if (fails("view")) {
    *error = error_;
    return nullptr;
  }
  return target().view(handle, size, error);
}

// Fails whole: no bytes reach the target first. A short count can come only from the target
// itself.
long FailingFileSystem::write(int handle, const void* buffer,
                              std::size_t size) {
  if (fails("write")) {
    return -error_;
  }
  return target().write(handle, buffer, size);
}

int FailingFileSystem::close(int handle) {
  // The answer is kept until the target has closed the handle, so a planned failure leaks none. It
  // then hides the target's own status.
  bool failing = fails("close");
  int status = target().close(handle);
  return failing ? -error_ : status;
}

int FailingFileSystem::truncate(int handle) {
  if (fails("truncate")) {
    return -error_;
  }
  return target().truncate(handle);
}

int FailingFileSystem::changeOwner(int handle, std::uint32_t owner,
                                   std::uint32_t group) {
  if (fails("changeOwner")) {
    return -error_;
  }
  return target().changeOwner(handle, owner, group);
}

int FailingFileSystem::changeMode(int handle, std::uint32_t mode) {
  if (fails("changeMode")) {
    return -error_;
  }
  return target().changeMode(handle, mode);
}

int FailingFileSystem::sync(int handle) {
  if (fails("sync")) {
    return -error_;
  }
  return target().sync(handle);
}

int FailingFileSystem::startWriteBack(int handle) {
  if (fails("startWriteBack")) {
    return -error_;
  }
  return target().startWriteBack(handle);
}

// A planned failure leaves both names as they were.
int FailingFileSystem::rename(const std::string& from, const std::string& to) {
  if (fails("rename")) {
    return -error_;
  }
  return target().rename(from, to);
}

int FailingFileSystem::syncDirectory() {
  if (fails("syncDirectory")) {
    return -error_;
  }
  return target().syncDirectory();
}

int FailingFileSystem::makeDirectory(const std::string& path) {
  if (fails("makeDirectory")) {
    return -error_;
  }
  return target().makeDirectory(path);
}

int FailingFileSystem::moveInto(const std::string& name,
                                const std::string& directory) {
  if (fails("moveInto")) {
    return -error_;
  }
  return target().moveInto(name, directory);
}

int FailingFileSystem::syncDirectoryAt(const std::string& path) {
  if (fails("syncDirectoryAt")) {
    return -error_;
  }
  return target().syncDirectoryAt(path);
}

int FailingFileSystem::remove(const std::string& name) {
  if (fails("remove")) {
    return -error_;
  }
  return target().remove(name);
}

int FailingFileSystem::openInFolder(const std::string& folder,
                                    const std::string& name, OpenMode mode) {
  if (fails("openInFolder")) {
    return -error_;
  }
  return target().openInFolder(folder, name, mode);
}

int FailingFileSystem::renameInFolder(const std::string& folder,
                                      const std::string& from,
                                      const std::string& to) {
  if (fails("renameInFolder")) {
    return -error_;
  }
  return target().renameInFolder(folder, from, to);
}

// On a planned failure `*entries` is left untouched, not emptied.
int FailingFileSystem::listFolder(const std::string& folder,
                                  std::vector<FolderEntry>* entries) {
  if (fails("listFolder")) {
    return -error_;
  }
  return target().listFolder(folder, entries);
}

int FailingFileSystem::removeInFolder(const std::string& folder,
                                      const std::string& name, bool isFolder) {
  if (fails("removeInFolder")) {
    return -error_;
  }
  return target().removeInFolder(folder, name, isFolder);
}

int FailingFileSystem::createUnnamed() {
  if (fails("createUnnamed")) {
    return -error_;
  }
  return target().createUnnamed();
}

// After a planned failure the file has no name yet and `handle` is still open, for the caller to
// close.
int FailingFileSystem::linkUnnamed(int handle, const std::string& name) {
  if (fails("linkUnnamed")) {
    return -error_;
  }
  return target().linkUnnamed(handle, name);
}

int FailingFileSystem::duplicate(int handle) {
  if (fails("duplicate")) {
    return -error_;
  }
  return target().duplicate(handle);
}

int FailingFileSystem::openFolderAt(int folder, const std::string& path,
                                    bool followLink) {
  if (fails("openFolderAt")) {
    return -error_;
  }
  return target().openFolderAt(folder, path, followLink);
}

// Neither `*link` nor `*linkTarget` is written on a planned failure.
int FailingFileSystem::readLinkAt(int folder, const std::string& name,
                                  FileInfo* link, std::string* linkTarget) {
  if (fails("readLinkAt")) {
    return -error_;
  }
  return target().readLinkAt(folder, name, link, linkTarget);
}

int FailingFileSystem::infoAt(int folder, const std::string& name,
                              FileInfo* info) {
  if (fails("infoAt")) {
    return -error_;
  }
  return target().infoAt(folder, name, info);
}

int FailingFileSystem::makeFolderAt(int folder, const std::string& name,
                                    std::uint32_t mode) {
  if (fails("makeFolderAt")) {
    return -error_;
  }
  return target().makeFolderAt(folder, name, mode);
}

int FailingFileSystem::openFileAt(int folder, const std::string& name,
                                  OpenMode mode) {
  if (fails("openFileAt")) {
    return -error_;
  }
  return target().openFileAt(folder, name, mode);
}

int FailingFileSystem::renameAt(int fromFolder, const std::string& from,
                                int toFolder, const std::string& to) {
  if (fails("renameAt")) {
    return -error_;
  }
  return target().renameAt(fromFolder, from, toFolder, to);
}

int FailingFileSystem::removeAt(int folder, const std::string& name,
                                bool isFolder) {
  if (fails("removeAt")) {
    return -error_;
  }
  return target().removeAt(folder, name, isFolder);
}

int FailingFileSystem::listAt(int folder, std::vector<FolderEntry>* entries) {
  if (fails("listAt")) {
    return -error_;
  }
  return target().listAt(folder, entries);
}
