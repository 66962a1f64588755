// The directory as a preview of a run sees it: the real one only read, and
// what the run would change noted instead.
#ifndef VELMORA_TOOL_PREVIEW_FILE_SYSTEM_H_
#define VELMORA_TOOL_PREVIEW_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system_wrapper.h"
#include "platform/platform.h"
#include "platform/spill_files.h"

/// A file of the rotation as the run would leave it.
struct DryRunFile {
  std::string name;
  std::uint64_t size = 0;
};

/// The directory as the run would leave it, over the real one, which is only
/// read: names removed, renamed or given to the run's unnamed new files
/// change a listing of its own, and the archive's folders and moves are
/// noted, not made. What the run writes goes into files with no name, which
/// nothing outlives: in the directory, or in `scratch` where it has one.
class PreviewFileSystem final : public FileSystemWrapper {
 public:
  PreviewFileSystem(FileSystem& real, SpillFiles* scratch);
  ~PreviewFileSystem() override;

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
  std::vector<DryRunFile> filesAfter();

  int lockDirectory() override;
  int createUnnamed() override { return hiddenFile(); }
  int open(const std::string& name, OpenMode mode) override;
  int lookUp(const std::string& name, bool followLink, FileInfo* info) override;
  int list(std::vector<std::string>* names) override;
  int remove(const std::string& name) override;
  int rename(const std::string& from, const std::string& to) override;
  int linkUnnamed(int handle, const std::string& name) override;
  int startWriteBack(int /*handle*/) override { return 0; }
  int syncDirectory() override { return 0; }
  int makeDirectory(const std::string& path) override;
  int moveInto(const std::string& name, const std::string& directory) override;
  int syncDirectoryAt(const std::string& /*path*/) override { return 0; }

  int openFolderAt(int folder, const std::string& path,
                   bool followLink) override;
  int readLinkAt(int folder, const std::string& name, FileInfo* link,
                 std::string* linkTarget) override;
  int info(int handle, FileInfo* info) override;
  int infoAt(int folder, const std::string& name, FileInfo* info) override;
  int makeFolderAt(int folder, const std::string& name,
                   std::uint32_t /*mode*/) override;
  int changeMode(int handle, std::uint32_t mode) override;
  int renameAt(int fromFolder, const std::string& from, int toFolder,
               const std::string& to) override;
  int listAt(int folder, std::vector<FolderEntry>* entries) override;
  int sync(int handle) override;
  int close(int handle) override;
  std::int64_t directoryVersion() override;

 private:
  struct Entry {
    std::string real;  ///< the real name it stands for, or
    int handle;        ///< a file of the run's with no name (>= 0)
  };

  int hiddenFile();

  std::string pathIn(int folder, const std::string& name) const;
  bool isNoted(const std::string& path) const;
  int notedInfo(const std::string& path, FileInfo* info);

  int renameRefused(const std::string& from);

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

#endif  // VELMORA_TOOL_PREVIEW_FILE_SYSTEM_H_
