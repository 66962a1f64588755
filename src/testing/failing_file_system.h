// A file system for tests that passes every call to another one and fails
// the Nth counted call with a chosen errno, once or from then on.
#ifndef VELMORA_TESTING_FAILING_FILE_SYSTEM_H_
#define VELMORA_TESTING_FAILING_FILE_SYSTEM_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system_wrapper.h"

/// Counts lockDirectory, open, lookUp, read, readAt, view, write, close,
/// truncate, changeOwner, changeMode, remove, rename, sync, startWriteBack,
/// syncDirectory, makeDirectory, moveInto, syncDirectoryAt, createUnnamed,
/// linkUnnamed, duplicate, openInFolder, renameInFolder, listFolder,
/// removeInFolder, openFolderAt, readLinkAt, infoAt, makeFolderAt,
/// openFileAt, renameAt, removeAt and listAt calls from 1, and the create,
/// writeAt and readAt calls of the spill files it hands out (as
/// spillCreate, spillWrite, spillRead);
/// the other calls pass through uncounted. A failed close still closes the real
/// handle, as close(2) does.
class FailingFileSystem final : public FileSystemWrapper {
 public:
  /// `target` must outlive this object.
  explicit FailingFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

  /// Fails call number `n` with `error` (positive errno); with `persistent`
  /// every counted call from `n` on fails too. 0 fails nothing.
  void failAt(long n, int error, bool persistent) {
    failAt_ = n;
    error_ = error;
    persistent_ = persistent;
  }
  /// Fails the spill files' call number `n` (counted among those calls
  /// alone, which a run makes in the same order however its other threads
  /// go) with `error`, once.
  void failSpillCallAt(long n, int error) {
    failSpillAt_ = n;
    error_ = error;
  }
  /// Counted calls so far.
  long calls() const { return calls_; }
  /// One entry per counted call: its kind, and "!" after it when failed.
  const std::vector<std::string>& log() const { return log_; }
  /// Spill files made and not closed yet.
  int openSpillFiles() const { return openSpillFiles_.load(); }

  int lockDirectory() override;
  int open(const std::string& name, OpenMode mode) override;
  int lookUp(const std::string& name, bool followLink, FileInfo* info) override;
  long read(int handle, void* buffer, std::size_t size) override;
  long readAt(int handle, void* buffer, std::size_t size,
              std::uint64_t offset) override;
  std::unique_ptr<FileView> view(int handle, std::size_t size,
                                 int* error) override;
  long write(int handle, const void* buffer, std::size_t size) override;
  int close(int handle) override;
  int sync(int handle) override;
  int startWriteBack(int handle) override;
  int truncate(int handle) override;
  int changeOwner(int handle, std::uint32_t owner,
                  std::uint32_t group) override;
  int changeMode(int handle, std::uint32_t mode) override;
  int remove(const std::string& name) override;
  int rename(const std::string& from, const std::string& to) override;
  int syncDirectory() override;
  int makeDirectory(const std::string& path) override;
  int moveInto(const std::string& name, const std::string& directory) override;
  int syncDirectoryAt(const std::string& path) override;
  int openInFolder(const std::string& folder, const std::string& name,
                   OpenMode mode) override;
  int renameInFolder(const std::string& folder, const std::string& from,
                     const std::string& to) override;
  int listFolder(const std::string& folder,
                 std::vector<FolderEntry>* entries) override;
  int removeInFolder(const std::string& folder, const std::string& name,
                     bool isFolder) override;
  int openFolderAt(int folder, const std::string& path,
                   bool followLink) override;
  int readLinkAt(int folder, const std::string& name, FileInfo* link,
                 std::string* linkTarget) override;
  int infoAt(int folder, const std::string& name, FileInfo* info) override;
  int makeFolderAt(int folder, const std::string& name,
                   std::uint32_t mode) override;
  int openFileAt(int folder, const std::string& name, OpenMode mode) override;
  int renameAt(int fromFolder, const std::string& from, int toFolder,
               const std::string& to) override;
  int removeAt(int folder, const std::string& name, bool isFolder) override;
  int listAt(int folder, std::vector<FolderEntry>* entries) override;
  int createUnnamed() override;
  int linkUnnamed(int handle, const std::string& name) override;
  int duplicate(int handle) override;
  std::unique_ptr<SpillFiles> spillFilesAt(const std::string& path,
                                           int* error) override;

 private:
  class CountedSpillFiles;

  /// Counts a call of `kind`; true when it is to fail. Spill files are
  /// written from several threads.
  bool fails(const char* kind, bool spill = false);

  long failAt_ = 0;
  int error_ = 0;
  bool persistent_ = false;
  long calls_ = 0;
  long failSpillAt_ = 0;
  long spillCalls_ = 0;
  std::vector<std::string> log_;
  std::mutex lock_;
  std::atomic<int> openSpillFiles_{0};
};

#endif  // VELMORA_TESTING_FAILING_FILE_SYSTEM_H_
