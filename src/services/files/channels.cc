#include "services/files/channels.h"

#include <algorithm>
#include <cstring>

#include "services/runtime/failure.h"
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

// The numbers of the read and write failures: lock conflicts are 70, the
// rest 75.
FailureCode accessFailure(int error) {
  return errorKindOf(error) == ErrorKind::lockConflict ? 70 : 75;
}

void forgetListing(Runtime& rt) {
  rt.channels.listingVersion = 0;
}

void release(Runtime& rt, int channel) {
  rt.channels.slots[static_cast<std::size_t>(channel)].reset();
}

// Hands `size` bytes to the platform. Lack of room closes the channel and
// loses what was not taken; after any other failure the untaken rest waits
// at the front of the buffer (`bytes` may lie in it).
void writeBlock(Runtime& rt, int channel, ChannelRecord& record,
                const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    long taken =
        rt.platform.files.write(record.handle, bytes + done, size - done);
    if (taken > 0) {
      done += static_cast<std::size_t>(taken);
      continue;
    }
    int error = taken == 0 ? ENOSPC : static_cast<int>(-taken);
    if (errorKindOf(error) == ErrorKind::noRoom) {
      rt.platform.files.close(record.handle);
      release(rt, channel);
      raiseFailure(61);
    }
    // The bytes taken so far are in the file; keep only the rest waiting.
    std::memmove(record.buffer.get(), bytes + done, size - done);
    record.position = size - done;
    raiseFailure(accessFailure(error));
  }
  record.position = 0;
}

// Hands the waiting bytes to the platform.
void flushBlock(Runtime& rt, int channel, ChannelRecord& record) {
  writeBlock(rt, channel, record, record.buffer.get(), record.position);
}

// Refills the buffer of a reading channel; false at the end of the data.
bool refill(Runtime& rt, ChannelRecord& record) {
  if (!record.buffer) {
    record.buffer.reset(new char[kReadBlockSize]);
    record.capacity = kReadBlockSize;
  }
  long got = rt.platform.files.read(record.handle, record.buffer.get(),
                                    record.capacity);
  if (got < 0) {
    raiseFailure(accessFailure(static_cast<int>(-got)));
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
    if (created < 0 && created != -EEXIST) {
      ErrorKind kind = errorKindOf(-created);
      if (kind == ErrorKind::missingDirectory) {
        raiseFailure(76);
      }
      if (kind == ErrorKind::noDirectoryEntry || kind == ErrorKind::noRoom) {
        raiseFailure(67);
      }
      raiseFailure(75);
    }
    forgetListing(rt);
    if (created >= 0) {
      files.close(created);
    }
  }
  int handle = files.open(*stored, OpenMode::readWrite);
  if (handle >= 0) {
    if (files.info(handle, info) == 0 && !info->isDirectory) {
      return handle;
    }
    files.close(handle);
    raiseFailure(75);
  }
  ErrorKind kind = errorKindOf(-handle);
  if (kind == ErrorKind::missingDirectory) {
    raiseFailure(76);
  }
  if (kind == ErrorKind::refused) {
    int writeOnly = files.open(*stored, OpenMode::writeOnly);
    if (writeOnly >= 0) {
      files.close(writeOnly);
      raiseFailure(75);
    }
    raiseFailure(accessFailure(-writeOnly));
  }
  raiseFailure(kind == ErrorKind::lockConflict ? 70 : 75);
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
      files.close(record.handle);
      release(rt, channel);
      raiseFailure(accessFailure(static_cast<int>(-n)));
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

}  // namespace

std::string completeName(Runtime& /*rt*/, std::string_view name) {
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
      raiseFailure(errorKindOf(-status) == ErrorKind::refused ? 75 : 76);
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
    completed = completeName(rt, name);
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
    if (stored.empty()) {
      raiseFailure(53);
    }
    handle = files.open(stored, OpenMode::readOnly);
    if (handle < 0) {
      ErrorKind kind = errorKindOf(-handle);
      switch (kind) {
        case ErrorKind::missingDirectory:
          raiseFailure(76);
        case ErrorKind::lockConflict:
          raiseFailure(70);
        case ErrorKind::refused:
          raiseFailure(75);
        default:
          raiseFailure(53);
      }
    }
    int status = files.info(handle, &info);
    if (status < 0 || info.isDirectory) {
      files.close(handle);
      raiseFailure(status < 0 ? accessFailure(-status) : 75);
    }
  } else {
    handle = openForAppending(rt, completed, &stored, &info);
  }

  auto record = std::make_unique<ChannelRecord>();
  record->mode = mode;
  record->handle = handle;
  record->completedName = std::move(completed);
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
    raiseFailure(62);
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
    if (record.position == record.capacity) {
      flushBlock(rt, channel, record);
    }
    if (record.position == 0 && bytes.size() >= record.capacity) {
      // A whole block goes out straight from the caller's bytes.
      writeBlock(rt, channel, record, bytes.data(), record.capacity);
      bytes.remove_prefix(record.capacity);
      continue;
    }
    std::size_t n = std::min(bytes.size(), record.capacity - record.position);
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

void setWriteBlockSize(Runtime& rt, int channel, std::size_t size) {
  ChannelRecord& record = appendingChannel(rt, channel);
  if (record.position > 0) {
    flushBlock(rt, channel, record);
  }
  record.buffer.reset(new char[size]);
  record.capacity = size;
}

bool isChannelOpen(Runtime& rt, int channel) {
  return findChannel(rt, channel) != nullptr;
}

void restartReading(Runtime& rt, int channel, std::uint64_t offset) {
  ChannelRecord* record = findChannel(rt, channel);
  if (record == nullptr || record->mode != ChannelMode::reading) {
    raiseFailure(52);
  }
  if (rt.platform.files.seek(record->handle, static_cast<long long>(offset)) <
      0) {
    raiseFailure(75);
  }
  record->fill = 0;
  record->position = 0;
  record->dataRemaining = true;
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
    release(rt, channel);
    int status = rt.platform.files.close(handle);
    if (status < 0) {
      int error = -status;
      raiseFailure(
          errorKindOf(error) == ErrorKind::noRoom ? 61 : accessFailure(error));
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
  std::string target = completeName(rt, newName);
  if (isWildcard(target)) {
    raiseFailure(64);
  }
  if (nameIsOpen(rt, target)) {
    raiseFailure(55);
  }
  std::string source = completeName(rt, oldName);
  if (isWildcard(source)) {
    raiseFailure(64);
  }
  if (nameIsOpen(rt, source)) {
    raiseFailure(55);
  }
  std::string stored = findStoredName(rt, source);
  if (stored.empty()) {
    raiseFailure(53);
  }
  if (!findStoredName(rt, target).empty()) {
    raiseFailure(58);
  }
  int status = rt.platform.files.rename(stored, target);
  forgetListing(rt);
  if (status < 0) {
    switch (errorKindOf(-status)) {
      case ErrorKind::missingFile:
        raiseFailure(53);
      case ErrorKind::missingDirectory:
        raiseFailure(76);
      case ErrorKind::refused:
        raiseFailure(58);
      case ErrorKind::crossDevice:
        raiseFailure(74);
      default:
        raiseFailure(status == -EEXIST ? 58 : 5);
    }
  }
}

void createEmptyFile(Runtime& rt, std::string_view name) {
  std::string completed = completeName(rt, name);
  std::string stored = findStoredName(rt, completed);
  if (stored.empty()) {
    stored = completed;
  }
  int handle = rt.platform.files.open(stored, OpenMode::createEmpty);
  forgetListing(rt);
  if (handle < 0) {
    switch (errorKindOf(-handle)) {
      case ErrorKind::missingDirectory:
        raiseFailure(76);
      case ErrorKind::noDirectoryEntry:
      case ErrorKind::noRoom:
        raiseFailure(67);
      case ErrorKind::lockConflict:
        raiseFailure(70);
      default:
        raiseFailure(75);
    }
  }
  int status = rt.platform.files.close(handle);
  if (status < 0) {
    raiseFailure(errorKindOf(-status) == ErrorKind::noRoom ? 61 : 75);
  }
}

void syncFile(Runtime& rt, std::string_view name) {
  std::string stored = findStoredName(rt, completeName(rt, name));
  if (stored.empty()) {
    raiseFailure(53);
  }
  FileSystem& files = rt.platform.files;
  int handle = files.open(stored, OpenMode::readOnly);
  if (handle < 0) {
    raiseFailure(errorKindOf(-handle) == ErrorKind::missingFile ? 53 : 75);
  }
  int status = files.sync(handle);
  files.close(handle);
  if (status < 0) {
    raiseFailure(errorKindOf(-status) == ErrorKind::noRoom ? 61 : 75);
  }
}

void syncDirectory(Runtime& rt) {
  int status = rt.platform.files.syncDirectory();
  if (status < 0) {
    raiseFailure(errorKindOf(-status) == ErrorKind::noRoom ? 61 : 75);
  }
}
