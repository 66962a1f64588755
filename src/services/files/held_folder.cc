/*
 * Wraps the platform's folder calls so that callers hold a HeldFolder and get failures raised
 * instead of status values. The platform gives a negated errno value on failure; the functions
 * here turn the expected errors into a false or enum result and hand the others, made positive
 * again, to raiseFolderFailure. The try variants raise nothing and tell just success from failure.
 * A folder from openFolder or tryOpenFolder starts with an empty identity, so learnIdentity or
 * lookAtHeldFolder has to run before identity() is of use.
 */
#include "services/files/held_folder.h"

#include <utility>

#include "services/files/file_errors.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"

HeldFolder::HeldFolder(FileSystem& files, int handle, std::string path,
                       std::string name, const FileInfo& identity)
    : files_(&files),
      handle_(handle),
      path_(std::move(path)),
      name_(std::move(name)),
      identity_(identity) {}

// Taking files_ and handle_ out of `other` leaves it holding nothing, so its destructor closes
// nothing and the handle keeps a single owner.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : files_(std::exchange(other.files_, nullptr)),
      handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      identity_(other.identity_) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  // Without this check a self-move would close the very handle it should keep. For a real move the
  // old folder is released first, or its handle would stay open with no owner.
  if (this != &other) {
    release();
    files_ = std::exchange(other.files_, nullptr);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    identity_ = other.identity_;
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  release();
}

void HeldFolder::release() {
  // Skips handles below zero: the -1 of an empty object and kDataFolder, which was not opened
  // here. An object with kDataFolder still counts as held, because held() looks at files_ alone.
  // Resetting both fields below makes a second call do nothing.
  if (files_ != nullptr && handle_ >= 0) {
    files_->close(handle_);
  }
  files_ = nullptr;
  handle_ = -1;
}

bool sameFile(const FileInfo& a, const FileInfo& b) {
  // Inode numbers are unique just within one device, so both must match. An identity that was not
  // learned yet says nothing about its folder and should not be compared.
  return a.device == b.device && a.inode == b.inode;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  // `directory` must not be empty, as back() needs a last character. The test avoids a doubled
  // slash: "/" and "a" give "/a", while "/tmp" and "a" give "/tmp/a".
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

void raiseFolderFailure(Runtime& rt, int error, const std::string& what) {
  // `error` has to be positive, which is why callers pass the negated status. The archive
  // operation takes part in choosing the code: a rename whose source is missing ends in 76 here.
  raiseFailureSaying(rt, failureFor(FileOperation::archive, error),
                     what + ": " + errorText(error));
}

std::uint32_t runUser(Runtime& rt) {
  return rt.platform.files.effectiveUser();
}

HeldFolder dataFolder(Runtime& rt) {
  return HeldFolder(rt.platform.files, kDataFolder, ".", ".", FileInfo{});
}

HeldFolder holdDataDirectory(Runtime& rt, const std::string& what) {
  FileInfo here;
  // Looks by path because no handle was opened for this directory, so there is also nothing to
  // close when the look fails.
  if (int status = rt.platform.files.pathInfo(".", &here); status < 0) {
    raiseFolderFailure(rt, -status, what);
  }
  return HeldFolder(rt.platform.files, kDataFolder, ".", ".", here);
}

HeldFolder holdFolderAt(Runtime& rt, const HeldFolder& parent,
                        const std::string& path, const std::string& what) {
  int fd = rt.platform.files.openFolderAt(parent.handle(), path, true);
  if (fd < 0) {
    raiseFolderFailure(rt, -fd, what);
  }
  // The handle gets its owner before the look: learnIdentity closes the folder through this object
  // before it raises, so a failed look leaves no handle open.
  HeldFolder folder(rt.platform.files, fd, path, path, FileInfo{});
  learnIdentity(rt, folder, what);
  return folder;
}

FolderFound openFolder(Runtime& rt, const HeldFolder& parent,
                       const std::string& path, bool followLink,
                       const std::string& shown, const std::string& name,
                       const std::string& what, HeldFolder* folder) {
  int fd = rt.platform.files.openFolderAt(parent.handle(), path, followLink);
  // Both expected errors are sorted out before the general raise, and in all of these cases
  // `*folder` keeps what it held. On success the assignment below closes a folder it held before.
  if (fd < 0 && isMissingFile(-fd)) {
    return FolderFound::missing;
  }
  if (fd < 0 && isNoFolder(-fd)) {
    return FolderFound::notAFolder;
  }
  if (fd < 0) {
    raiseFolderFailure(rt, -fd, what);
  }
  *folder = HeldFolder(rt.platform.files, fd, shown, name, FileInfo{});
  return FolderFound::opened;
}

bool tryOpenFolder(Runtime& rt, const HeldFolder& parent,
                   const std::string& name, const std::string& shown,
                   HeldFolder* folder) {
  // The false passed here refuses a symbolic link. On failure `*folder` stays as it was, and the
  // reason is dropped.
  int fd = rt.platform.files.openFolderAt(parent.handle(), name, false);
  if (fd < 0) {
    return false;
  }
  *folder = HeldFolder(rt.platform.files, fd, shown, name, FileInfo{});
  return true;
}

bool lookAtHeldFolder(Runtime& rt, HeldFolder& folder) {
  // Writes straight into identity_, so the identity should not be relied on after false.
  // learnIdentity fills a local instead and copies it on success.
  return rt.platform.files.info(folder.handle_, &folder.identity_) == 0;
}

void learnIdentity(Runtime& rt, HeldFolder& folder, const std::string& what) {
  FileInfo info;
  if (int status = rt.platform.files.info(folder.handle(), &info); status < 0) {
    folder = HeldFolder();  // closed before the failure is raised
    raiseFolderFailure(rt, -status, what);
  }
  folder.identity_ = info;
}

bool readLink(Runtime& rt, const HeldFolder& folder, const std::string& name,
              FileInfo* link, std::string* target, const std::string& what) {
  int read = rt.platform.files.readLinkAt(folder.handle(), name, link, target);
  // After false, `link` and `target` are not to be used, since no link was read.
  if (read < 0 && isNoLink(-read)) {
    return false;
  }
  if (read < 0) {
    raiseFolderFailure(rt, -read, what);
  }
  return true;
}

bool makeFolder(Runtime& rt, const HeldFolder& folder, const std::string& name,
                std::uint32_t mode, const std::string& what) {
  int made = rt.platform.files.makeFolderAt(folder.handle(), name, mode);
  // The taken name may belong to a file or a link, so false does not promise a folder that can be
  // opened.
  if (made < 0 && isAlreadyThere(-made)) {
    return false;
  }
  if (made < 0) {
    raiseFolderFailure(rt, -made, what);
  }
  return true;
}

void giveFolderMode(Runtime& rt, HeldFolder& folder, std::uint32_t mode,
                    const std::string& what) {
  // Works on the handle, so the mode reaches the held folder even if its name now leads to
  // something else.
  if (int status = rt.platform.files.changeMode(folder.handle(), mode);
      status < 0) {
    folder = HeldFolder();
    raiseFolderFailure(rt, -status, what);
  }
  // Saves another look at the folder. Just the mode changes, so device and inode are as good as
  // the last learnIdentity made them.
  folder.identity_.mode = mode;
}

std::vector<FolderEntry> listFolder(Runtime& rt, const HeldFolder& folder,
                                    const std::string& what) {
  std::vector<FolderEntry> entries;
  if (int status = rt.platform.files.listAt(folder.handle(), &entries);
      status < 0) {
    raiseFolderFailure(rt, -status, what);
  }
  return entries;
}

bool tryListFolder(Runtime& rt, const HeldFolder& folder,
                   std::vector<FolderEntry>* entries) {
  return rt.platform.files.listAt(folder.handle(), entries) == 0;
}

std::vector<std::string> dataDirectoryNames(Runtime& rt,
                                            const std::string& what) {
  std::vector<std::string> names;
  // This call takes no handle: it lists the run's own directory and gives bare names, not
  // FolderEntry values.
  if (int status = rt.platform.files.list(&names); status < 0) {
    raiseFolderFailure(rt, -status, what);
  }
  return names;
}

FileInfo entryInfo(Runtime& rt, const HeldFolder& folder,
                   const std::string& name, const std::string& what) {
  FileInfo info;
  if (int looked = rt.platform.files.infoAt(folder.handle(), name, &info);
      looked < 0) {
    raiseFolderFailure(rt, -looked, what);
  }
  return info;
}

bool findEntry(Runtime& rt, const HeldFolder& folder, const std::string& name,
               FileInfo* info, const std::string& what) {
  int looked = rt.platform.files.infoAt(folder.handle(), name, info);
  // Past this check a negative status can only mean a missing name, so the comparison below tells
  // found from absent.
  if (looked < 0 && !isMissingFile(-looked)) {
    raiseFolderFailure(rt, -looked, what);
  }
  return looked == 0;
}

bool tryEntryInfo(Runtime& rt, const HeldFolder& folder,
                  const std::string& name, FileInfo* info) {
  return rt.platform.files.infoAt(folder.handle(), name, info) == 0;
}

bool renameEntry(Runtime& rt, const HeldFolder& fromFolder,
                 const std::string& from, const HeldFolder& toFolder,
                 const std::string& to, const std::string& what) {
  // The rename itself reports a taken name. Looking for `to` beforehand would leave a gap in which
  // another account could create it.
  int status = rt.platform.files.renameAt(fromFolder.handle(), from,
                                          toFolder.handle(), to);
  if (status < 0 && isAlreadyThere(-status)) {
    return false;
  }
  if (status < 0) {
    raiseFolderFailure(rt, -status, what);
  }
  return true;
}

void removeEntry(Runtime& rt, const HeldFolder& folder, const std::string& name,
                 bool isFolder, const std::string& what) {
  if (int status = rt.platform.files.removeAt(folder.handle(), name, isFolder);
      status < 0) {
    raiseFolderFailure(rt, -status, what);
  }
}

void removeEntryIfThere(Runtime& rt, const HeldFolder& folder,
                        const std::string& name, const std::string& what) {
  // The false says that the entry is not a folder, so this does not serve for removing folders.
  if (int status = rt.platform.files.removeAt(folder.handle(), name, false);
      status < 0 && !isMissingFile(-status)) {
    raiseFolderFailure(rt, -status, what);
  }
}

void syncFolder(Runtime& rt, const HeldFolder& folder,
                const std::string& what) {
  FileSystem& files = rt.platform.files;
  // kDataFolder is no opened handle that could be synced, so the run's directory goes through its
  // own platform call.
  int synced = folder.handle() == kDataFolder ? files.syncDirectory()
                                              : files.sync(folder.handle());
  if (synced < 0) {
    raiseFolderFailure(rt, -synced, what);
  }
}

void syncDataFolder(Runtime& rt, const std::string& what) {
  // Makes the same call as syncFolder does for kDataFolder, for callers with no HeldFolder at
  // hand.
  if (int synced = rt.platform.files.syncDirectory(); synced < 0) {
    raiseFolderFailure(rt, -synced, what);
  }
}
