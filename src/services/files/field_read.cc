/*
 * Turns the bytes of an open channel into field values, one field a call, through a block buffer
 * kept in the channel's record. readField and atEndOfFile both draw on nextByte, which calls
 * refill when the block is used up, so they share one reading position. A field's bytes gather in
 * rt.fieldBytes through Collector and reach the caller's variable in one assignment at the end.
 * Once the end is reached it stays reached until restartReading moves the position.
 */
#include "services/files/field_read.h"

#include "services/files/channels.h"
#include "services/files/field_format.h"
#include "services/files/file_diagnostics.h"
#include "services/files/file_errors.h"
#include "services/runtime/failure.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"
#include "services/text/text.h"
#include "services/text/text_space.h"

namespace {

[[noreturn]] void raiseReadError(Runtime& rt, const ChannelRecord& record,
                                 int error) {
  raiseFileFailure(rt, failureFor(FileOperation::access, error),
                   "cannot read " + record.storedName, error);
}

[[noreturn]] void raiseReadPastEnd(Runtime& rt, const ChannelRecord& record) {
  raiseFailureSaying(
      rt, kInputPastEndOfFile,
      record.opened.size == 0
          ? record.storedName + " is empty; put the file back in full"
          : record.storedName +
                " ends inside a record (input past end of file); complete "
                "or remove its last record, or an empty line at its end");
}

// Names the place as closely as rt.reading allows. At record 12, field 3 of the failing channel it
// says "field 3 of record 12"; when the place belongs to another channel, it names record 12 as
// the one being read for; otherwise it names the file alone.
[[noreturn]] void raiseFieldTooLong(Runtime& rt, int channel,
                                    const ChannelRecord& record) {
  const ReadingPlace& place = rt.reading;
  std::string named =
      place.name.empty() ? "" : " ('" + escapedForMessage(place.name) + "')";
  std::string where;
  if (place.record != 0 && place.channel == channel && place.field != 0) {
    where = "field " + std::to_string(place.field) + " of record " +
            std::to_string(place.record) + named + " in " + record.storedName;
  } else if (place.record != 0 && place.channel != channel) {
    ChannelRecord* of = findChannel(rt, place.channel);
    // The record's number alone: it is what both record loops know here.
    where = "a field of " + record.storedName + ", read for record " +
            std::to_string(place.record) +
            (of != nullptr ? " of " + of->storedName : std::string()) + ",";
  } else {
    where = "a field of " + record.storedName;
  }
  raiseFailureSaying(rt, kIllegalFunctionCall,
                     where +
                         " is 32,767 bytes or more, longer than a field "
                         "may be (Illegal function call); shorten or "
                         "repair it and run again");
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
    raiseReadError(rt, record, static_cast<int>(-got));
  }
  // Must come before fill is overwritten: the old block's length moves the offset to the new
  // block's first byte, so 1000 after a block of 500 gives 1500.
  record.blockOffset += record.fill;
  record.fill = static_cast<std::size_t>(got);
  record.position = 0;
  return got > 0;
}

// The next byte, or -1 at the end of the data or at the end marker, which is
// never consumed.
inline int nextByte(Runtime& rt, ChannelRecord& record) {
  // Once cleared, this flag keeps later calls from going back to the file, even if it has grown
  // since.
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
  // The cast keeps high bytes positive: 0xFF comes back as 255, not as the -1 that means the end.
  return static_cast<unsigned char>(c);
}

// Valid only straight after nextByte returned a byte. Even the first byte of a new block leaves
// position at 1, so one step back stays inside the buffer; after -1 nothing was taken, so callers
// rule that out first.
inline void putBack(ChannelRecord& record) {
  --record.position;
}

// Collects field bytes, keeping the field and text-space limits.
struct Collector {
  Runtime& rt;
  int channel;
  const ChannelRecord& record;
  std::string& bytes;
  void add(char c) {
    // Tested before the byte is added, so a field of exactly kMaxFieldLength bytes passes.
    // Trailing spaces count too, though they are cut later.
    if (bytes.size() >= kMaxFieldLength) {
      raiseFieldTooLong(rt, channel, record);
    }
    // The text space is checked piece by piece, as the bytes are gathered.
    if (bytes.size() % 255 == 0) {
      reserveText(rt.text, bytes.size() + 1);
    }
    bytes.push_back(c);
  }
};

}  // namespace

void readField(Runtime& rt, int channel, std::string& variable) {
  ChannelRecord* found = findChannel(rt, channel);
  if (found == nullptr) {
    raiseFailure(kBadFileNameOrNumber);
  }
  ChannelRecord& record = *found;
  if (record.mode == ChannelMode::appending) {
    raiseFailure(kInputPastEndOfFile);
  }
  std::string& bytes = rt.fieldBytes;
  bytes.clear();
  Collector collect{rt, channel, record, bytes};

  int c;
  do {
    c = nextByte(rt, record);
  } while (c == ' ');
  if (c < 0) {
    raiseReadPastEnd(rt, record);
  }

  // Only a quote straight after the skipped spaces comes here. After a tab it is gathered as plain
  // text and cut by unquotedFieldValue, which loses the rest up to the comma: "ab"cd,e gives ab,
  // cd, e, but with a tab in front ab, e.
  if (c == '"') {
    while ((c = nextByte(rt, record)) >= 0 && c != '"') {
      if (c != 0) {
        collect.add(static_cast<char>(c));
      }
    }
    // One comma, CR or CR LF after the closing quote is consumed with the field; any other byte is
    // put back to start the next one. Without a closing quote the value runs to the end of the
    // data.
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
      // The loop's own step reads this byte again, so it gets every test: in ab LF CR CR cd the
      // first CR is dropped and the second ends the field.
      putBack(record);
      continue;
    }
    if (c != 0) {
      collect.add(static_cast<char>(c));
    }
  }

  bool cutAtQuote = false;
  assignText(rt.text, variable, unquotedFieldValue(bytes, &cutAtQuote));
}

// Looks one byte ahead and puts it back, so it may refill the buffer and raise a read error
// itself.
bool atEndOfFile(Runtime& rt, int channel) {
  ChannelRecord* found = findChannel(rt, channel);
  if (found == nullptr) {
    raiseFailure(kBadFileNameOrNumber);
  }
  if (found->mode == ChannelMode::appending) {
    raiseFailure(kBadFileMode);
  }
  if (nextByte(rt, *found) < 0) {
    return true;
  }
  putBack(*found);
  return false;
}

void raiseKeptReadFailure(Runtime& rt, int channel) {
  const ChannelRecord& record = *findChannel(rt, channel);
  raiseReadError(rt, record, record.keptReadError);
}

void raiseReadPastEnd(Runtime& rt, int channel) {
  raiseReadPastEnd(rt, *findChannel(rt, channel));
}

void raiseFieldTooLong(Runtime& rt, int channel) {
  raiseFieldTooLong(rt, channel, *findChannel(rt, channel));
}

void restartReading(Runtime& rt, int channel, std::uint64_t offset) {
  ChannelRecord* record = findChannel(rt, channel);
  if (record == nullptr || record->mode != ChannelMode::reading) {
    raiseFailure(kBadFileNameOrNumber);
  }
  long long placed =
      rt.platform.files.seek(record->handle, static_cast<long long>(offset));
  if (placed < 0) {
    raiseReadError(rt, *record, static_cast<int>(-placed));
  }
  // Set only after the seek succeeded. With fill at 0 the next byte forces a refill, which adds 0
  // to blockOffset and so leaves it at the offset asked for.
  record->fill = 0;
  record->position = 0;
  record->blockOffset = offset;
  record->dataRemaining = true;
}

std::uint64_t readingOffset(Runtime& rt, int channel) {
  const ChannelRecord* record = findChannel(rt, channel);
  // A block starting at 1000 with 20 bytes taken gives 1020.
  return record == nullptr ? 0 : record->blockOffset + record->position;
}
