// A file system that passes every call to another one, so that a file
// system which changes a few calls overrides just those.
#ifndef VELMORA_PLATFORM_FILE_SYSTEM_WRAPPER_H_
#define VELMORA_PLATFORM_FILE_SYSTEM_WRAPPER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// Hands each call to `target_` with its arguments unchanged and returns the result unchanged, so
// handles, error values and filled-in pointers are the target's own. Nothing is cached, checked or
// locked on the way. The methods are forwarded separately: overriding `open` leaves `openInFolder`
// and `openFileAt` going straight to the target, and a method the target calls on itself runs
// there, not in the override. A virtual method added to `FileSystem` with a body of its own needs
// a forwarder here too, or a wrapper would run that body instead of the target's.
class FileSystemWrapper : public FileSystem {
 public:
  /// `target` must outlive this object.
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  /// The file system every call goes to.
  FileSystem& target() const { return target_; }

  int lockDirectory() override { return target_.lockDirectory(); }
  int open(const std::string& name, OpenMode mode) override {
    return target_.open(name, mode);
  }
  int lookUp(const std::string& name, bool followLink,
             FileInfo* info) override {
    return target_.lookUp(name, followLink, info);
  }
  // Whatever the target returns goes back at once, a short count or an error included; nothing is
  // retried here. `readAt` is forwarded on its own, so a change to reading has to override both.
  long read(int handle, void* buffer, std::size_t size) override {
    return target_.read(handle, buffer, size);
  }
  long readAt(int handle, void* buffer, std::size_t size,
              std::uint64_t offset) override {
    return target_.readAt(handle, buffer, size, offset);
  }
  // The caller owns the view and reads its bytes through `data()`, without coming back through
  // this object. A derived class that alters or counts reads in `read` and `readAt` therefore has
  // no effect on a view unless it overrides this method as well.
  std::unique_ptr<FileView> view(int handle, std::size_t size,
                                 int* error) override {
    return target_.view(handle, size, error);
  }
  long write(int handle, const void* buffer, std::size_t size) override {
    return target_.write(handle, buffer, size);
  }
  long long seek(int handle, long long offset) override {
    return target_.seek(handle, offset);
  }
  // No written bytes are held back here, so there is nothing to flush first. A derived class that
  // buffers writes must pass them on before it forwards this call or `sync`.
  int close(int handle) override { return target_.close(handle); }
  int sync(int handle) override { return target_.sync(handle); }
  int startWriteBack(int handle) override {
    return target_.startWriteBack(handle);
  }
  int info(int handle, FileInfo* info) override {
    return target_.info(handle, info);
  }
  int truncate(int handle) override { return target_.truncate(handle); }
  int changeOwner(int handle, std::uint32_t owner,
                  std::uint32_t group) override {
    return target_.changeOwner(handle, owner, group);
  }
  int changeMode(int handle, std::uint32_t mode) override {
    return target_.changeMode(handle, mode);
  }
  int list(std::vector<std::string>* names) override {
    return target_.list(names);
  }
  // One of three ways to remove, beside `removeInFolder` and `removeAt`; a derived class that must
  // see each removal overrides all three. Renaming is split in the same way.
  int remove(const std::string& name) override { return target_.remove(name); }
  int rename(const std::string& from, const std::string& to) override {
    return target_.rename(from, to);
  }
  int syncDirectory() override { return target_.syncDirectory(); }
  int pathInfo(const std::string& path, FileInfo* info) override {
    return target_.pathInfo(path, info);
  }
  int makeDirectory(const std::string& path) override {
    return target_.makeDirectory(path);
  }
  int moveInto(const std::string& name, const std::string& directory) override {
    return target_.moveInto(name, directory);
  }
  int syncDirectoryAt(const std::string& path) override {
    return target_.syncDirectoryAt(path);
  }
  int createUnnamed() override { return target_.createUnnamed(); }
  int linkUnnamed(int handle, const std::string& name) override {
    return target_.linkUnnamed(handle, name);
  }
  int duplicate(int handle) override { return target_.duplicate(handle); }
  std::uint32_t effectiveUser() override { return target_.effectiveUser(); }
  std::int64_t directoryVersion() override {
    return target_.directoryVersion();
  }
  // Ownership of the result passes to the caller, and calls made on it go to that object directly,
  // not through this wrapper's overrides.
  std::unique_ptr<SpillFiles> spillFilesAt(const std::string& path,
                                           int* error) override {
    return target_.spillFilesAt(path, error);
  }
  int openInFolder(const std::string& folder, const std::string& name,
                   OpenMode mode) override {
    return target_.openInFolder(folder, name, mode);
  }
  int renameInFolder(const std::string& folder, const std::string& from,
                     const std::string& to) override {
    return target_.renameInFolder(folder, from, to);
  }
  int listFolder(const std::string& folder,
                 std::vector<FolderEntry>* entries) override {
    return target_.listFolder(folder, entries);
  }
  int removeInFolder(const std::string& folder, const std::string& name,
                     bool isFolder) override {
    return target_.removeInFolder(folder, name, isFolder);
  }
  int openFolderAt(int folder, const std::string& path,
                   bool followLink) override {
    return target_.openFolderAt(folder, path, followLink);
  }
  int readLinkAt(int folder, const std::string& name, FileInfo* link,
                 std::string* linkTarget) override {
    return target_.readLinkAt(folder, name, link, linkTarget);
  }
  int infoAt(int folder, const std::string& name, FileInfo* info) override {
    return target_.infoAt(folder, name, info);
  }
  int makeFolderAt(int folder, const std::string& name,
                   std::uint32_t mode) override {
    return target_.makeFolderAt(folder, name, mode);
  }
  int openFileAt(int folder, const std::string& name, OpenMode mode) override {
    return target_.openFileAt(folder, name, mode);
  }
  // Both folder handles go to the same target, so neither may come from another file system.
  int renameAt(int fromFolder, const std::string& from, int toFolder,
               const std::string& to) override {
    return target_.renameAt(fromFolder, from, toFolder, to);
  }
  int removeAt(int folder, const std::string& name, bool isFolder) override {
    return target_.removeAt(folder, name, isFolder);
  }
  int listAt(int folder, std::vector<FolderEntry>* entries) override {
    return target_.listAt(folder, entries);
  }

 private:
  // Not owned, so destroying the wrapper leaves the target as it is. Being a reference, it is
  // bound once in the constructor and cannot be pointed at another file system later, which also
  // rules out assigning one wrapper to another.
  FileSystem& target_;
};

#endif  // VELMORA_PLATFORM_FILE_SYSTEM_WRAPPER_H_
