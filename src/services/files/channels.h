// Numbered channels on the files of the current directory: the open for
// reading or appending, the field read, the end-of-file test, the line write,
// the close and the rename. Every operation raises a numbered failure instead
// of returning an error.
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
  bool dataRemaining = true;  ///< cleared at the end of data or marker
  std::size_t fill = 0;       ///< reading: bytes the last block gave
  std::size_t position = 0;   ///< reading: next byte; appending: waiting
  /// Left uninitialised: a reading channel opened once per carried user
  /// must not pay for clearing 64 KiB it may never use.
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::string completedName;  ///< what the already-open checks compare
  std::string storedName;     ///< the name as stored, for messages
  FileInfo opened;            ///< the file as it was when opened
};

/// A file opened for reading during the run, as its first open found it.
struct ReadFile {
  std::string completedName;
  FileInfo identity;
  bool changed = false;  ///< a later open found another file or other bytes
};

/// The open channels by number; a free number holds null.
struct ChannelTable {
  std::array<std::unique_ptr<ChannelRecord>, 256> slots;
  std::vector<ReadFile> readFiles;
  /// Stored names of the directory, cached while its version holds.
  std::vector<std::string> listing;
  std::int64_t listingVersion = 0;
};

/// The upper-case form a name is completed to; raises 64 "Bad file name" for
/// a bad character, a wildcard or a name over 129 characters.
std::string completeName(std::string_view name);

/// The stored name that a completed name reaches without regard to case, or
/// empty when there is none. The stored name equal to the completed name
/// wins, else the first matching one in byte order. Raises 68 when the
/// current directory cannot be learned.
std::string findStoredName(Runtime& rt, const std::string& completed);

/// True when both name the same file holding the same bytes, as far as its
/// size and modification time tell.
bool sameFileState(const FileInfo& a, const FileInfo& b);

/// Takes the directory for this run alone, before anything in it is opened:
/// 70 when another run holds it, 75 when it cannot be locked.
void lockDirectory(Runtime& rt);

/// Opens for reading only a regular file (a link to one will do) and for
/// appending only a regular file of one name, never through a link: 75
/// otherwise.
void openChannel(Runtime& rt, std::string_view name, int channel,
                 ChannelMode mode);

/// Reads the next field into `variable` (a named text of the text space).
void readField(Runtime& rt, int channel, std::string& variable);

/// True when nothing is left to read on the channel.
bool atEndOfFile(Runtime& rt, int channel);

/// Writes the texts one after another, then CR LF.
void writeLine(Runtime& rt, int channel,
               std::initializer_list<std::string_view> texts);

/// Adds bytes to an appending channel exactly as a line write adds the bytes
/// of its texts, without a line end.
void writeBytes(Runtime& rt, int channel, std::string_view bytes);

/// Hands the platform blocks of `size` bytes from now on, for a run that
/// needs no disk-full failure at the line where it always struck.
void setWriteBlockSize(Runtime& rt, int channel, std::size_t size);

bool isChannelOpen(Runtime& rt, int channel);

/// Raises what a read of the open reading channel raises when the platform
/// refuses it with `error`, saying so on standard error.
[[noreturn]] void raiseReadError(Runtime& rt, int channel, int error);

/// Raises 62 as a field read at the end of the open reading channel's data
/// does, saying so on standard error.
[[noreturn]] void raiseReadPastEnd(Runtime& rt, int channel);

/// Makes a reading channel read on from `offset` of its file, as if the
/// field reads had just consumed everything before it; 75 when the file
/// position cannot be set.
void restartReading(Runtime& rt, int channel, std::uint64_t offset);

/// Closes the listed channels; numbers that are not open are passed over.
/// An empty list closes every open channel, as closeAll does.
void closeChannels(Runtime& rt, std::initializer_list<int> channels);
/// Closes every open channel, each with its waiting bytes written.
void closeAll(Runtime& rt);

/// Renames without ever replacing a file.
void renameFile(Runtime& rt, std::string_view oldName,
                std::string_view newName);

/// Removes the file a name reaches, if any: 75 when that is refused.
void removeFile(Runtime& rt, std::string_view name);

/// Empties the file a name reaches (creating it, upper-case, when missing)
/// and gives it the owner, group and permission bits of the file named
/// `replaced` as it was opened for reading, or else as it is now; failures as
/// for the appending open, and 75 when `replaced` is not a regular file.
void createEmptyFile(Runtime& rt, std::string_view name,
                     std::string_view replaced);

/// Raises 75 when a file read during the run is no longer what was read: it
/// is another file now, or its size or modification time changed.
void checkUnchangedSinceRead(Runtime& rt, std::string_view name);

/// Puts the bytes of the file a name reaches on the disk: 53 when missing,
/// 61 when there is no room, else 75.
void syncFile(Runtime& rt, std::string_view name);

/// Puts the directory's entries on the disk: 61 when there is no room, else 75.
void syncDirectory(Runtime& rt);

#endif  // VELMORA_SERVICES_FILES_CHANNELS_H_
