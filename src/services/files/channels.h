// Numbered channels on the files of the current directory: the table, the
// open for reading or appending, and the close. The field read is in
// field_read.h, the line write in line_write.h, whole-file operations in
// file_ops.h. Every operation raises a numbered failure instead of returning
// an error.
#ifndef VELMORA_SERVICES_FILES_CHANNELS_H_
#define VELMORA_SERVICES_FILES_CHANNELS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/digest.h"
#include "platform/platform.h"

struct Runtime;

enum class ChannelMode : std::uint8_t { reading = 1, appending = 8 };

/// The end marker: a file's data ends at this byte when it is read.
constexpr char kEndMarker = 0x1A;
/// An appending channel hands the platform blocks of this size, so that a
/// disk-full failure strikes at the same line as it always has.
constexpr std::size_t kWriteBlockSize = 512;
/// A reading channel may take larger blocks: nothing outside can tell.
constexpr std::size_t kReadBlockSize = 64 * 1024;
/// Longest field a read may collect.
constexpr std::size_t kMaxFieldLength = 32766;

struct ChannelRecord {
  ChannelMode mode = ChannelMode::reading;
  int handle = -1;
  bool dataRemaining = true;      ///< cleared at the end of data or marker
  std::size_t fill = 0;           ///< reading: bytes the last block gave
  std::size_t position = 0;       ///< reading: next byte; appending: waiting
  std::uint64_t blockOffset = 0;  ///< reading: where the block starts
  /// Left uninitialised: a reading channel opened once per carried user
  /// must not pay for clearing 64 KiB it may never use.
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::string completedName;  ///< what the already-open checks compare
  std::string storedName;     ///< the name as stored, for messages
  FileInfo opened;            ///< the file as it was when opened
  /// errno of a bulk read that failed ahead of the bytes the run uses.
  int keptReadError = 0;
  /// errno of the first sync beside the run that failed; kept by the table
  /// when the channel closes.
  int syncBesideError = 0;
};

/// A file opened for reading during the run, as its first open found it.
struct ReadFile {
  std::string completedName;
  std::string storedName;  ///< as the first open found it, for messages
  FileInfo identity;
  bool changed = false;  ///< a later open found another file or other bytes
};

/// A new file of the run: made fresh, with no name (or, where the file
/// system cannot, under its name with nothing there before), and held open
/// by the table from its making to the end of the run, so that no file put
/// under its name by anyone else is ever written or made live.
struct NewFile {
  std::string completedName;
  int handle = -1;     ///< held for the run; each appending open dups it
  FileInfo identity;   ///< as made
  bool named = false;  ///< reachable under its name
  /// The file's SHA-256, worked out beside the run as it is written.
  std::shared_ptr<GrowingFileDigest> digest;
};

/// A sync beside the run that failed on a file whose channel has closed:
/// the sync before the renames reports it.
struct SyncFailureBeside {
  std::string completedName;
  int error = 0;  ///< errno value
};

/// The open channels by number; a free number holds null.
struct ChannelTable {
  std::array<std::unique_ptr<ChannelRecord>, 256> slots;
  std::vector<ReadFile> readFiles;
  std::vector<NewFile> newFiles;
  /// Stored names of the directory, cached while its version holds.
  std::vector<std::string> listing;
  std::int64_t listingVersion = 0;
  std::vector<SyncFailureBeside> syncFailuresBeside;
};

/// The open channel of a number, or null.
ChannelRecord* findChannel(Runtime& rt, int channel);

/// True when a channel is open on the completed name.
bool nameIsOpen(Runtime& rt, const std::string& completed);

/// Frees a channel's number without closing its handle; a failed sync beside
/// the run stays with the table.
void releaseChannel(Runtime& rt, int channel);

/// The file an open channel's open found. REQUIRES: the channel is open.
const FileInfo& openedFileInfo(Runtime& rt, int channel);

/// True when both name the same file holding the same bytes, as far as its
/// size and modification time tell.
bool sameFileState(const FileInfo& a, const FileInfo& b);

/// The run's new file of the completed name, or null.
NewFile* findNewFile(Runtime& rt, const std::string& completed);

/// Why the run's new file under the completed name may not be made live:
/// the name now reaches another file (`now`, as found), put there by a
/// writer of the directory. Empty when nothing is amiss.
std::string swapRefusal(Runtime& rt, const std::string& completed,
                        const std::string& stored, const FileInfo& now);

/// Opens for reading only a regular file (a link to one will do) and for
/// appending only a regular file of one name, never through a link: 75
/// otherwise.
void openChannel(Runtime& rt, std::string_view name, int channel,
                 ChannelMode mode);

/// Closes the listed channels; numbers that are not open are passed over.
/// An empty list closes every open channel, as closeAll does.
void closeChannels(Runtime& rt, std::initializer_list<int> channels);
/// Closes every open channel, each with its waiting bytes written.
void closeAll(Runtime& rt);

#endif  // VELMORA_SERVICES_FILES_CHANNELS_H_
