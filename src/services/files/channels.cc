#include "services/files/channels.h"

#include <algorithm>
#include <cstring>

#include "services/files/file_errors.h"
#include "services/runtime/failure.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"
#include "services/text/text_space.h"

namespace {

constexpr std::size_t kMaxCompletedName = 129;
constexpr std::size_t kPositioningWindow = 128;

char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) {
      return false;
    }
  }
  return true;
}

bool isDeviceName(std::string_view name) {
  static constexpr std::string_view kDevices[] = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  if (name.size() < 5 || name[4] != ':') {
    return false;
  }
  std::string head;
  for (int i = 0; i < 4; ++i) {
    head += upperAscii(name[static_cast<std::size_t>(i)]);
  }
  return std::find(std::begin(kDevices), std::end(kDevices), head) !=
         std::end(kDevices);
}

bool isWildcard(std::string_view completed) {
  return completed.find_first_of("*?") != std::string_view::npos;
}

ChannelRecord* findChannel(Runtime& rt, int channel) {
  if (channel < 1 || channel > 255) {
    return nullptr;
  }
  return rt.channels.slots[static_cast<std::size_t>(channel)].get();
}

bool nameIsOpen(Runtime& rt, const std::string& completed) {
  for (const auto& record : rt.channels.slots) {
    if (record && record->completedName == completed) {
      return true;
    }
  }
  return false;
}

const char* describe(FileKind kind) {
  switch (kind) {
    case FileKind::regular:
      return "a regular file";
    case FileKind::directory:
      return "a directory";
    case FileKind::symbolicLink:
      return "a symbolic link";
    case FileKind::fifo:
      return "a FIFO";
    case FileKind::device:
      return "a device";
    case FileKind::socket:
      return "a socket";
  }
  return "not a regular file";
}

// Why a file may not be read, or empty. Anything but a regular file could
// block the run or never end.
std::string readRefusal(const std::string& stored, const FileInfo& info) {
  if (info.kind == FileKind::regular) {
    return "";
  }
  return stored + " is " + describe(info.kind) +
         ", not a regular file; refusing to read it";
}

// Why a file may not be created, emptied or appended to, or empty. Through
// a link, a FIFO, a device or a second name the bytes would land outside
// the directory's own files.
std::string writeRefusal(const std::string& stored, const FileInfo& info) {
  if (info.kind == FileKind::symbolicLink) {
    return stored + " is a symbolic link; refusing to write through it";
  }
  if (info.kind != FileKind::regular) {
    return stored + " is " + describe(info.kind) +
           ", not a regular file; refusing to write to it";
  }
  if (info.links > 1) {
    return stored + " has " + std::to_string(info.links) +
           " names (hard links); refusing to write to it";
  }
  return "";
}

// After a write open failed: a name that is no plain file is refused as
// such, whatever error the open met.
void refuseUnlessPlain(Runtime& rt, const std::string& stored) {
  FileInfo entry;
  if (rt.platform.files.lookUp(stored, false, &entry) == 0) {
    std::string why = writeRefusal(stored, entry);
    if (!why.empty()) {
      raiseFailureSaying(rt, 75, std::move(why));
    }
  }
}

// Notes what a reading open found, so that a change is seen before the
// rotation.
void rememberRead(Runtime& rt, const std::string& completed,
                  const FileInfo& info) {
  for (ReadFile& file : rt.channels.readFiles) {
    if (file.completedName == completed) {
      file.changed = file.changed || !sameFileState(file.identity, info);
      return;
    }
  }
  rt.channels.readFiles.push_back({completed, info, false});
}

// Says on standard error what could not be done to which file and what to
// do about it, then raises `code`. `error` (an errno value) gives the
// reason when there is one.
[[noreturn]] void raiseAbout(Runtime& rt, FailureCode code,
                             const std::string& what, int error = 0) {
  std::string reason;
  std::string advice;
  switch (code) {
    case 53:
      reason = "no such file, in any letter case, in the current directory";
      advice = "run in the directory that holds the Velmora files";
      break;
    case 67:
      reason = "no room for another file";
      advice = "make room on the disk and run again";
      break;
    case 61:
      reason = "the disk is full";
      advice = "make room on the disk and run again";
      break;
    case 70:
      reason = "it is locked or in use";
      advice = "run again when no other program holds it";
      break;
    case 76:
      reason = "the directory is gone or not a directory";
      advice = "check the path of the current directory";
      break;
    default:
      reason = "access refused";
      advice = "check the owner and mode of the file and of the directory";
      break;
  }
  if (error != 0) {
    reason = errorText(error);
  }
  raiseFailureSaying(rt, code, what + ": " + reason + "; " + advice);
}

void forgetListing(Runtime& rt) {
  rt.channels.listingVersion = 0;
}

void release(Runtime& rt, int channel) {
  rt.channels.slots[static_cast<std::size_t>(channel)].reset();
}

// Hands one block of waiting bytes to the platform. Lack of room closes the
// channel first and loses what was not taken.
void flushBlock(Runtime& rt, int channel, ChannelRecord& record) {
  std::size_t done = 0;
  while (done < record.position) {
    long taken = rt.platform.files.write(
        record.handle, record.buffer.get() + done, record.position - done);
    if (taken > 0) {
      done += static_cast<std::size_t>(taken);
      continue;
    }
    int error = taken == 0 ? fullDiskError() : static_cast<int>(-taken);
    std::string what = "cannot write " + record.storedName;
    FailureCode code = failureFor(FileOperation::write, error);
    if (code == 61) {
      rt.platform.files.close(record.handle);
      release(rt, channel);
      raiseAbout(rt, code, what, error);
    }
    // The bytes taken so far are in the file; keep only the rest waiting.
    std::memmove(record.buffer.get(), record.buffer.get() + done,
                 record.position - done);
    record.position -= done;
    raiseAbout(rt, code, what, error);
  }
  record.position = 0;
}

// Refills the buffer of a reading channel; false at the end of the data.
bool refill(Runtime& rt, ChannelRecord& record) {
  if (!record.buffer) {
    record.buffer.reset(new char[kReadBlockSize]);
    record.capacity = kReadBlockSize;
  }
  // One field may span gigabytes: a break is taken between its blocks, as
  // the next statement check would take it.
  if (breakWaiting(rt.keys, rt.run.paused)) {
    takeKeyRequests(rt);
  }
  long got = rt.platform.files.read(record.handle, record.buffer.get(),
                                    record.capacity);
  if (got < 0) {
    int error = static_cast<int>(-got);
    raiseAbout(rt, failureFor(FileOperation::access, error),
               "cannot read " + record.storedName, error);
  }
  record.fill = static_cast<std::size_t>(got);
  record.position = 0;
  return got > 0;
}

// The next byte, or -1 at the end of the data or at the end marker, which is
// never consumed.
inline int nextByte(Runtime& rt, ChannelRecord& record) {
  if (!record.dataRemaining) {
    return -1;
  }
  if (record.position >= record.fill && !refill(rt, record)) {
    record.dataRemaining = false;
    return -1;
  }
  char c = record.buffer[record.position];
  if (c == kEndMarker) {
    record.dataRemaining = false;
    return -1;
  }
  ++record.position;
  return static_cast<unsigned char>(c);
}

inline void putBack(ChannelRecord& record) {
  --record.position;
}

// Collects field bytes, keeping the field and text-space limits.
struct Collector {
  TextSpace& space;
  std::string& bytes;
  void add(char c) {
    if (bytes.size() >= kMaxFieldLength) {
      raiseFailure(5);
    }
    // The text space is checked piece by piece, as the bytes are gathered.
    if (bytes.size() % 255 == 0) {
      reserveText(space, bytes.size() + 1);
    }
    bytes.push_back(c);
  }
};

int openForAppending(Runtime& rt, const std::string& completed,
                     std::string* stored, FileInfo* info) {
  FileSystem& files = rt.platform.files;
  *stored = findStoredName(rt, completed);
  if (stored->empty()) {
    *stored = completed;
    int created = files.open(completed, OpenMode::createNew);
    if (created < 0 && !isAlreadyThere(-created)) {
      raiseAbout(rt, failureFor(FileOperation::create, -created),
                 "cannot create " + completed, -created);
    }
    forgetListing(rt);
    if (created >= 0) {
      files.close(created);
    }
  }
  int handle = files.open(*stored, OpenMode::readWrite);
  std::string what = "cannot open " + *stored + " for writing";
  if (handle >= 0) {
    int status = files.info(handle, info);
    std::string why = status == 0 ? writeRefusal(*stored, *info) : "";
    if (status == 0 && why.empty()) {
      return handle;
    }
    files.close(handle);
    if (!why.empty()) {
      raiseFailureSaying(rt, 75, std::move(why));
    }
    raiseAbout(rt, 75, what);
  }
  refuseUnlessPlain(rt, *stored);
  if (isRefused(-handle)) {
    // A file we may write but not read says so through a write-only open.
    int writeOnly = files.open(*stored, OpenMode::writeOnly);
    if (writeOnly >= 0) {
      files.close(writeOnly);
      raiseAbout(rt, failureFor(FileOperation::openForAppending, -handle), what,
                 -handle);
    }
    raiseAbout(rt, failureFor(FileOperation::access, -writeOnly), what,
               -writeOnly);
  }
  raiseAbout(rt, failureFor(FileOperation::openForAppending, -handle), what,
             -handle);
}

// Finds where appending starts: at the first end marker of the last 128
// bytes, or at the end of the file.
void positionForAppending(Runtime& rt, int channel, ChannelRecord& record) {
  FileSystem& files = rt.platform.files;
  const FileInfo& info = record.opened;
  if (info.size == 0) {
    return;
  }
  std::uint64_t start =
      info.size > kPositioningWindow ? info.size - kPositioningWindow : 0;
  // A fresh handle already stands at the start of the file.
  if (start > 0 &&
      files.seek(record.handle, static_cast<long long>(start)) < 0) {
    raiseFailure(63);  // the channel stays open, as the platform left it
  }
  char window[kPositioningWindow];
  std::size_t got = 0;
  while (got < sizeof window) {
    long n = files.read(record.handle, window + got, sizeof window - got);
    if (n < 0) {
      std::string what = "cannot read " + record.storedName;
      files.close(record.handle);
      release(rt, channel);
      int error = static_cast<int>(-n);
      raiseAbout(rt, failureFor(FileOperation::access, error), what, error);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  const char* marker =
      static_cast<const char*>(std::memchr(window, kEndMarker, got));
  std::uint64_t at = marker != nullptr
                         ? start + static_cast<std::uint64_t>(marker - window)
                         : start + got;
  // Without a marker the read has left the handle where writing begins.
  if (marker != nullptr &&
      files.seek(record.handle, static_cast<long long>(at)) < 0) {
    raiseFailure(63);
  }
}

// The file a new one replaces, as the run has it open for reading, or else
// as it is now; false when there is none.
bool replacedFileInfo(Runtime& rt, std::string_view replaced, FileInfo* info) {
  std::string completed = completeName(replaced);
  for (const auto& record : rt.channels.slots) {
    if (record && record->mode == ChannelMode::reading &&
        record->completedName == completed) {
      *info = record->opened;
      return true;
    }
  }
  std::string stored = findStoredName(rt, completed);
  if (stored.empty()) {
    return false;
  }
  int status = rt.platform.files.lookUp(stored, true, info);
  if (status < 0) {
    // A dangling link is a missing file, which its own read will find.
    if (isMissingFile(-status)) {
      return false;
    }
    raiseFailure(failureFor(FileOperation::access, -status));
  }
  std::string why = readRefusal(stored, *info);
  if (!why.empty()) {
    raiseFailureSaying(rt, 75, std::move(why));
  }
  return true;
}

// The new file is the successor of the one it replaces: the same owner,
// group and permission bits. Without the right to give a file away the
// group may still be ours to give; the owner then stays, and the run goes
// on.
int takeOwnerAndMode(FileSystem& files, int handle, const FileInfo& like) {
  int status = files.changeOwner(handle, like.owner, like.group);
  if (status < 0 && isRefused(-status)) {
    status = files.changeOwner(handle, kUnchangedOwner, like.group);
    if (status < 0 && isRefused(-status)) {
      status = 0;
    }
  }
  return status < 0 ? status : files.changeMode(handle, like.mode & 0777);
}

}  // namespace

bool sameFileState(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs;
}

void lockDirectory(Runtime& rt) {
  int status = rt.platform.files.lockDirectory();
  if (status == 0) {
    return;
  }
  if (FailureCode code = failureFor(FileOperation::lock, -status); code == 70) {
    raiseFailureSaying(rt, code,
                       "another run is using this directory; nothing was "
                       "touched");
  }
  raiseFailureSaying(rt, 75,
                     "this directory cannot be locked against a second run; "
                     "nothing was touched");
}

std::string completeName(std::string_view name) {
  std::string completed;
  completed.reserve(name.size());
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' ||
        std::string_view("+,:;<=>[]|").find(c) != std::string_view::npos) {
      raiseFailure(64);
    }
    // Our names stay in the current directory: no path reaches the platform.
    if (c == '/' || c == '\\') {
      raiseFailure(64);
    }
    completed += upperAscii(c);
  }
  if (completed.size() > kMaxCompletedName || completed == "." ||
      completed == "..") {
    raiseFailure(64);
  }
  return completed;
}

std::string findStoredName(Runtime& rt, const std::string& completed) {
  ChannelTable& table = rt.channels;
  std::int64_t version = rt.platform.files.directoryVersion();
  if (version < 0) {
    raiseFailure(68);
  }
  if (version == 0 || version != table.listingVersion) {
    std::vector<std::string> names;
    int status = rt.platform.files.list(&names);
    if (status < 0) {
      raiseFailure(failureFor(FileOperation::listDirectory, -status));
    }
    std::sort(names.begin(), names.end());
    table.listing = std::move(names);
    table.listingVersion = version > 0 ? version : 0;
  }
  const std::string* first = nullptr;
  for (const std::string& stored : table.listing) {
    if (stored == completed) {
      return stored;
    }
    if (first == nullptr && sameIgnoringCase(stored, completed)) {
      first = &stored;
    }
  }
  return first != nullptr ? *first : std::string();
}

void openChannel(Runtime& rt, std::string_view name, int channel,
                 ChannelMode mode) {
  if (name.empty()) {
    raiseFailure(52);
  }
  bool device = isDeviceName(name);
  std::string completed;
  if (!device) {
    completed = completeName(name);
    if (isWildcard(completed)) {
      raiseFailure(64);
    }
  }
  if (channel == 0 || channel > 255 || channel < -1) {
    raiseFailure(52);
  }
  if (channel == -1) {
    // No caller passes it; take it as "the lowest free number".
    channel = 1;
    while (channel <= 255 && findChannel(rt, channel) != nullptr) {
      ++channel;
    }
    if (channel > 255) {
      raiseFailure(67);
    }
  }
  if (findChannel(rt, channel) != nullptr) {
    raiseFailure(55);
  }
  if (mode == ChannelMode::appending && !device && nameIsOpen(rt, completed)) {
    raiseFailure(55);
  }
  if (device) {
    raiseFailure(68);
  }

  FileSystem& files = rt.platform.files;
  std::string stored;
  FileInfo info;
  int handle;
  if (mode == ChannelMode::reading) {
    stored = findStoredName(rt, completed);
    std::string what = "cannot open " +
                       (stored.empty() ? std::string(name) : stored) +
                       " for reading";
    if (stored.empty()) {
      raiseAbout(rt, 53, what);
    }
    handle = files.open(stored, OpenMode::readOnly);
    if (handle < 0) {
      raiseAbout(rt, failureFor(FileOperation::openForReading, -handle), what,
                 -handle);
    }
    int status = files.info(handle, &info);
    std::string why = status == 0 ? readRefusal(stored, info) : "";
    if (status < 0 || !why.empty()) {
      files.close(handle);
      if (!why.empty()) {
        raiseFailureSaying(rt, 75, std::move(why));
      }
      raiseAbout(rt, failureFor(FileOperation::access, -status), what, -status);
    }
    rememberRead(rt, completed, info);
  } else {
    handle = openForAppending(rt, completed, &stored, &info);
  }

  auto record = std::make_unique<ChannelRecord>();
  record->mode = mode;
  record->handle = handle;
  record->completedName = std::move(completed);
  record->storedName = std::move(stored);
  record->opened = info;
  ChannelRecord& ref = *record;
  rt.channels.slots[static_cast<std::size_t>(channel)] = std::move(record);
  if (mode == ChannelMode::reading) {
    // The buffer comes with the first block read.
  } else {
    ref.buffer.reset(new char[kWriteBlockSize]);
    ref.capacity = kWriteBlockSize;
    positionForAppending(rt, channel, ref);
  }
}

void readField(Runtime& rt, int channel, std::string& variable) {
  ChannelRecord* found = findChannel(rt, channel);
  if (found == nullptr) {
    raiseFailure(52);
  }
  ChannelRecord& record = *found;
  if (record.mode == ChannelMode::appending) {
    raiseFailure(62);
  }
  std::string& bytes = rt.fieldBytes;
  bytes.clear();
  Collector collect{rt.text, bytes};

  int c;
  do {
    c = nextByte(rt, record);
  } while (c == ' ');
  if (c < 0) {
    raiseFailureSaying(
        rt, 62,
        record.opened.size == 0
            ? record.storedName + " is empty; put the file back in full"
            : record.storedName +
                  " ends inside a record (input past end of file); complete "
                  "or remove its last record, or an empty line at its end");
  }

  if (c == '"') {
    while ((c = nextByte(rt, record)) >= 0 && c != '"') {
      if (c != 0) {
        collect.add(static_cast<char>(c));
      }
    }
    if (c == '"') {
      do {
        c = nextByte(rt, record);
      } while (c == ' ');
      if (c == '\r') {
        c = nextByte(rt, record);
        if (c >= 0 && c != '\n') {
          putBack(record);
        }
      } else if (c >= 0 && c != ',') {
        putBack(record);
      }
    }
    assignText(rt.text, variable, bytes);
    return;
  }

  for (; c >= 0; c = nextByte(rt, record)) {
    if (c == ',') {
      break;
    }
    if (c == '\r') {
      c = nextByte(rt, record);
      if (c >= 0 && c != '\n') {
        putBack(record);
      }
      break;
    }
    if (c == '\n') {
      // Bare line feeds and one CR right after them neither end the field nor
      // belong to it.
      do {
        c = nextByte(rt, record);
      } while (c == '\n');
      if (c == '\r') {
        c = nextByte(rt, record);
      }
      if (c < 0) {
        break;
      }
      putBack(record);
      continue;
    }
    if (c != 0) {
      collect.add(static_cast<char>(c));
    }
  }

  std::string_view value(bytes);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  while (!value.empty() && value.back() == ' ') {
    value.remove_suffix(1);
  }
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    value = value.substr(0, value.find('"'));
  }
  assignText(rt.text, variable, value);
}

bool atEndOfFile(Runtime& rt, int channel) {
  ChannelRecord* found = findChannel(rt, channel);
  if (found == nullptr) {
    raiseFailure(52);
  }
  if (found->mode == ChannelMode::appending) {
    raiseFailure(54);
  }
  if (nextByte(rt, *found) < 0) {
    return true;
  }
  putBack(*found);
  return false;
}

namespace {

ChannelRecord& appendingChannel(Runtime& rt, int channel) {
  ChannelRecord* found = findChannel(rt, channel);
  if (found == nullptr) {
    raiseFailure(52);
  }
  if (found->mode == ChannelMode::reading) {
    raiseFailure(54);
  }
  return *found;
}

void addBytes(Runtime& rt, int channel, ChannelRecord& record,
              std::string_view bytes) {
  while (!bytes.empty()) {
    if (record.position == kWriteBlockSize) {
      flushBlock(rt, channel, record);
    }
    std::size_t n = std::min(bytes.size(), kWriteBlockSize - record.position);
    std::memcpy(record.buffer.get() + record.position, bytes.data(), n);
    record.position += n;
    bytes.remove_prefix(n);
  }
}

}  // namespace

void writeLine(Runtime& rt, int channel,
               std::initializer_list<std::string_view> texts) {
  ChannelRecord& record = appendingChannel(rt, channel);
  for (std::string_view text : texts) {
    addBytes(rt, channel, record, text);
  }
  addBytes(rt, channel, record, "\r\n");
}

void writeBytes(Runtime& rt, int channel, std::string_view bytes) {
  addBytes(rt, channel, appendingChannel(rt, channel), bytes);
}

void closeChannels(Runtime& rt, std::initializer_list<int> channels) {
  if (channels.size() == 0) {
    closeAll(rt);
    return;
  }
  for (int channel : channels) {
    ChannelRecord* record = findChannel(rt, channel);
    if (record == nullptr) {
      continue;
    }
    if (record->mode == ChannelMode::appending && record->position > 0) {
      try {
        flushBlock(rt, channel, *record);
      } catch (const Failure&) {
        if (findChannel(rt, channel) != nullptr) {
          rt.platform.files.close(record->handle);
          release(rt, channel);
        }
        throw;
      }
    }
    int handle = record->handle;
    std::string what = "cannot close " + record->storedName;
    release(rt, channel);
    int status = rt.platform.files.close(handle);
    if (status < 0) {
      int error = -status;
      raiseAbout(rt, failureFor(FileOperation::closeChannel, error), what,
                 error);
    }
  }
}

void closeAll(Runtime& rt) {
  for (int channel = 1; channel <= 255; ++channel) {
    if (findChannel(rt, channel) != nullptr) {
      closeChannels(rt, {channel});
    }
  }
}

void renameFile(Runtime& rt, std::string_view oldName,
                std::string_view newName) {
  std::string target = completeName(newName);
  if (isWildcard(target)) {
    raiseFailure(64);
  }
  if (nameIsOpen(rt, target)) {
    raiseFailure(55);
  }
  std::string source = completeName(oldName);
  if (isWildcard(source)) {
    raiseFailure(64);
  }
  if (nameIsOpen(rt, source)) {
    raiseFailure(55);
  }
  std::string stored = findStoredName(rt, source);
  std::string what = "cannot rename " +
                     (stored.empty() ? std::string(oldName) : stored) + " to " +
                     target;
  if (stored.empty()) {
    raiseAbout(rt, 53, what);
  }
  if (std::string existing = findStoredName(rt, target); !existing.empty()) {
    bool backup =
        target.size() > 4 && target.compare(target.size() - 4, 4, ".TCR") == 0;
    raiseFailureSaying(rt, 58,
                       what + ": " + existing + " already exists" +
                           (backup ? " (a backup of an earlier run); move it "
                                     "away or use --archive DIR"
                                   : "; move it away"));
  }
  int status = rt.platform.files.rename(stored, target);
  forgetListing(rt);
  if (status < 0) {
    int error = -status;
    switch (FailureCode code = failureFor(FileOperation::rename, error)) {
      case 53:
      case 76:
        raiseAbout(rt, code, what, error);
      case 58:
        raiseFailureSaying(
            rt, code,
            isAlreadyThere(error)
                ? what + ": " + target + " appeared meanwhile; move it away"
                : what + ": " + errorText(error) +
                      "; check the mode of the directory");
      case 74:
        raiseFailureSaying(rt, code, what + ": " + errorText(error));
      default:
        raiseFailure(code);
    }
  }
}

void createEmptyFile(Runtime& rt, std::string_view name,
                     std::string_view replaced) {
  FileInfo like;
  bool haveLike = replacedFileInfo(rt, replaced, &like);
  std::string completed = completeName(name);
  std::string stored = findStoredName(rt, completed);
  if (stored.empty()) {
    stored = completed;
  }
  FileSystem& files = rt.platform.files;
  int handle = files.open(stored, OpenMode::createEmpty);
  forgetListing(rt);
  std::string what = "cannot create " + stored + " empty";
  if (handle < 0) {
    refuseUnlessPlain(rt, stored);
    raiseAbout(rt, failureFor(FileOperation::createEmpty, -handle), what,
               -handle);
  }
  // Checked before a byte is cut: the name may have been swapped meanwhile.
  FileInfo info;
  int status = files.info(handle, &info);
  std::string why = status == 0 ? writeRefusal(stored, info) : "";
  if (status == 0 && why.empty()) {
    status = files.truncate(handle);
  }
  if (status == 0 && haveLike) {
    status = takeOwnerAndMode(files, handle, like);
  }
  if (status < 0 || !why.empty()) {
    files.close(handle);
    if (!why.empty()) {
      raiseFailureSaying(rt, 75, std::move(why));
    }
    raiseFailure(failureFor(FileOperation::access, -status));
  }
  status = files.close(handle);
  if (status < 0) {
    raiseAbout(rt, failureFor(FileOperation::closeCreated, -status), what,
               -status);
  }
}

void checkUnchangedSinceRead(Runtime& rt, std::string_view name) {
  std::string completed = completeName(name);
  for (const ReadFile& file : rt.channels.readFiles) {
    if (file.completedName != completed) {
      continue;
    }
    std::string stored = findStoredName(rt, completed);
    FileInfo now;
    bool gone = stored.empty();
    if (!gone) {
      int status = rt.platform.files.lookUp(stored, true, &now);
      if (status < 0 && !isMissingFile(-status)) {
        raiseFailure(failureFor(FileOperation::access, -status));
      }
      gone = status < 0;
    }
    if (gone || file.changed || !sameFileState(file.identity, now)) {
      raiseFailureSaying(rt, 75,
                         (gone ? completed : stored) +
                             " changed during the run; nothing was rotated, "
                             "so that change is not lost");
    }
    return;
  }
}

void syncFile(Runtime& rt, std::string_view name) {
  std::string stored = findStoredName(rt, completeName(name));
  std::string what = "cannot put " +
                     (stored.empty() ? std::string(name) : stored) +
                     " on the disk";
  if (stored.empty()) {
    raiseAbout(rt, 53, what);
  }
  FileSystem& files = rt.platform.files;
  int handle = files.open(stored, OpenMode::readOnly);
  if (handle < 0) {
    raiseAbout(rt, failureFor(FileOperation::openForSync, -handle), what,
               -handle);
  }
  int status = files.sync(handle);
  files.close(handle);
  if (status < 0) {
    raiseAbout(rt, failureFor(FileOperation::sync, -status), what, -status);
  }
}

void syncDirectory(Runtime& rt) {
  int status = rt.platform.files.syncDirectory();
  if (status < 0) {
    raiseAbout(rt, failureFor(FileOperation::sync, -status),
               "cannot put the current directory on the disk", -status);
  }
}
