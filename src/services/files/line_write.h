// The line write of an appending channel: bytes wait in a block and go to
// the platform a block at a time.
#ifndef VELMORA_SERVICES_FILES_LINE_WRITE_H_
#define VELMORA_SERVICES_FILES_LINE_WRITE_H_

#include <cstddef>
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

/// Hands `size` bytes to the platform. Lack of room closes the channel and
/// loses what was not taken: 61; after any other failure the untaken rest
/// waits at the front of the buffer (`bytes` may lie in it).
void writeBlock(Runtime& rt, int channel, ChannelRecord& record,
                const char* bytes, std::size_t size, OnWriteFailure onFailure);

/// Hands the waiting bytes of an appending channel to the platform. Lack of
/// room closes the channel first and loses what was not taken: 61.
void flushBlock(Runtime& rt, int channel, ChannelRecord& record,
                OnWriteFailure onFailure = OnWriteFailure::keepOpen);

/// Hands the platform blocks of `size` bytes from now on, for a run that
/// needs no disk-full failure at the line where it always struck.
void setWriteBlockSize(Runtime& rt, int channel, std::size_t size);

#endif  // VELMORA_SERVICES_FILES_LINE_WRITE_H_
