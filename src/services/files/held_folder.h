// Folders that other accounts may write, held open by the run: each name in
// one is reached through the folder's handle wherever the folder is moved
// meanwhile, and no call follows a symbolic link unless it says so. A failed
// call raises what its error gives in a step of the archive, saying what was
// being done (`what`) and the system's reason.
#ifndef VELMORA_SERVICES_FILES_HELD_FOLDER_H_
#define VELMORA_SERVICES_FILES_HELD_FOLDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct Runtime;

/// A folder held open by the run: each name in it is reached through the
/// handle, wherever the folder is moved meanwhile. Closed when destroyed.
class HeldFolder {
 public:
  HeldFolder() = default;
  /// Takes `handle` (kDataFolder is not closed); `path` names the folder in
  /// messages, `name` is its entry in the folder above.
  HeldFolder(FileSystem& files, int handle, std::string path, std::string name,
             const FileInfo& identity);
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  bool held() const { return files_ != nullptr; }
  int handle() const { return handle_; }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  /// The folder as it was when opened.
  const FileInfo& identity() const { return identity_; }

 private:
  friend bool lookAtHeldFolder(Runtime& rt, HeldFolder& folder);
  friend void learnIdentity(Runtime& rt, HeldFolder& folder,
                            const std::string& what);
  friend void giveFolderMode(Runtime& rt, HeldFolder& folder,
                             std::uint32_t mode, const std::string& what);
  void release();

  FileSystem* files_ = nullptr;
  int handle_ = -1;
  std::string path_;
  std::string name_;
  FileInfo identity_;
};

/// True when `a` and `b` are one file (device and inode).
bool sameFile(const FileInfo& a, const FileInfo& b);

/// `name` in the folder at the path `directory`.
std::string joinPath(const std::string& directory, const std::string& name);

/// Raises the failure `error` (an errno value) gives in a step of the
/// archive, saying `what` and the system's reason.
[[noreturn]] void raiseFolderFailure(Runtime& rt, int error,
                                     const std::string& what);

/// The user the run acts as (its effective user id).
std::uint32_t runUser(Runtime& rt);

/// The directory the run works in, held as `.`, its identity not looked at.
HeldFolder dataFolder(Runtime& rt);

/// The directory the run works in, held as `.`, with its entry as a look at
/// its path gives it: raises with `what`.
HeldFolder holdDataDirectory(Runtime& rt, const std::string& what);

/// The folder at `path` (absolute, or relative to `parent`, links
/// followed), held under that name with its identity: raises with `what`.
HeldFolder holdFolderAt(Runtime& rt, const HeldFolder& parent,
                        const std::string& path, const std::string& what);

/// What `openFolder` found.
enum class FolderFound : std::uint8_t {
  opened,
  missing,     ///< no entry of that name
  notAFolder,  ///< a symbolic link not followed, or anything but a folder
};

/// Opens the folder `path` of `parent` (a name; with `followLink` any path,
/// absolute or relative to `parent`) into `folder`, named `shown` in
/// messages and `name` in `parent`; its identity is learned apart
/// (`learnIdentity`). Raises with `what` on any error but the two found.
FolderFound openFolder(Runtime& rt, const HeldFolder& parent,
                       const std::string& path, bool followLink,
                       const std::string& shown, const std::string& name,
                       const std::string& what, HeldFolder* folder);

/// As `openFolder` without following a link: false on any error, for what
/// may be left alone when it cannot be looked at.
bool tryOpenFolder(Runtime& rt, const HeldFolder& parent,
                   const std::string& name, const std::string& shown,
                   HeldFolder* folder);

/// Learns what the folder opened is (its identity): false when that fails,
/// the folder still held.
bool lookAtHeldFolder(Runtime& rt, HeldFolder& folder);

/// As `lookAtHeldFolder`, letting the folder go and raising with `what`
/// when it fails.
void learnIdentity(Runtime& rt, HeldFolder& folder, const std::string& what);

/// Reads the symbolic link `name` of `folder`: the link itself into `link`
/// and the path it holds into `target`, both of the one link however the
/// name changes meanwhile. False when `name` is no link; raises with `what`
/// on any other error.
bool readLink(Runtime& rt, const HeldFolder& folder, const std::string& name,
              FileInfo* link, std::string* target, const std::string& what);

/// Makes the folder `name` in `folder` with the permission bits `mode` (less
/// the umask): false when the name is taken; raises with `what` on any
/// other error.
bool makeFolder(Runtime& rt, const HeldFolder& folder, const std::string& name,
                std::uint32_t mode, const std::string& what);

/// Gives the held folder the permission bits `mode`, whatever the umask
/// took from them when it was made, and its identity says so: raises with
/// `what`, letting the folder go.
void giveFolderMode(Runtime& rt, HeldFolder& folder, std::uint32_t mode,
                    const std::string& what);

/// The entries of `folder` (not `.` and `..`): raises with `what`.
std::vector<FolderEntry> listFolder(Runtime& rt, const HeldFolder& folder,
                                    const std::string& what);

/// The entries of `folder` into `entries`: false when they cannot be had.
bool tryListFolder(Runtime& rt, const HeldFolder& folder,
                   std::vector<FolderEntry>* entries);

/// The stored names of the directory the run works in: raises with `what`.
std::vector<std::string> dataDirectoryNames(Runtime& rt,
                                            const std::string& what);

/// The entry `name` of `folder` itself: raises with `what`, a missing one
/// too.
FileInfo entryInfo(Runtime& rt, const HeldFolder& folder,
                   const std::string& name, const std::string& what);

/// The entry `name` of `folder` itself into `info`: false when there is
/// none; raises with `what` on any other error.
bool findEntry(Runtime& rt, const HeldFolder& folder, const std::string& name,
               FileInfo* info, const std::string& what);

/// The entry `name` of `folder` itself into `info`: false on any error.
bool tryEntryInfo(Runtime& rt, const HeldFolder& folder,
                  const std::string& name, FileInfo* info);

/// Renames `from` in `fromFolder` to `to` in `toFolder`, never replacing a
/// file: false when `to` is taken; raises with `what` on any other error.
bool renameEntry(Runtime& rt, const HeldFolder& fromFolder,
                 const std::string& from, const HeldFolder& toFolder,
                 const std::string& to, const std::string& what);

/// Removes the entry `name` of `folder` (a link itself), or the empty
/// folder `name` with `isFolder`: raises with `what`, a missing one too.
void removeEntry(Runtime& rt, const HeldFolder& folder, const std::string& name,
                 bool isFolder, const std::string& what);

/// As `removeEntry` for a file, where a name already gone is no failure.
void removeEntryIfThere(Runtime& rt, const HeldFolder& folder,
                        const std::string& name, const std::string& what);

/// Puts the entries of `folder` on the disk: raises with `what`.
void syncFolder(Runtime& rt, const HeldFolder& folder, const std::string& what);

/// Puts the entries of the directory the run works in on the disk: raises
/// with `what`.
void syncDataFolder(Runtime& rt, const std::string& what);

#endif  // VELMORA_SERVICES_FILES_HELD_FOLDER_H_
