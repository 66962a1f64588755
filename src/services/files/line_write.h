// The line write of an appending channel: bytes wait in a block and go to
// the platform a block at a time.
#ifndef VELMORA_SERVICES_FILES_LINE_WRITE_H_
#define VELMORA_SERVICES_FILES_LINE_WRITE_H_

#include <cstdint>
#include <initializer_list>
#include <string_view>

struct ChannelRecord;
struct Runtime;

/// Writes the texts one after another, then CR LF.
void writeLine(Runtime& rt, int channel,
               std::initializer_list<std::string_view> texts);

/// Adds bytes to an appending channel exactly as a line write adds the bytes
/// of its texts, without a line end.
void writeBytes(Runtime& rt, int channel, std::string_view bytes);

/// What a failed block write leaves of the channel.
enum class OnWriteFailure : std::uint8_t {
  keepOpen,  ///< what was not taken stays waiting (the disk full aside)
  close,     ///< the channel is closed: it was being closed anyway
};

/// Hands the waiting bytes of an appending channel to the platform. Lack of
/// room closes the channel first and loses what was not taken: 61.
void flushBlock(Runtime& rt, int channel, ChannelRecord& record,
                OnWriteFailure onFailure = OnWriteFailure::keepOpen);

#endif  // VELMORA_SERVICES_FILES_LINE_WRITE_H_
