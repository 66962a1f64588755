// The field read and the end-of-file test of a reading channel.
#ifndef VELMORA_SERVICES_FILES_FIELD_READ_H_
#define VELMORA_SERVICES_FILES_FIELD_READ_H_

#include <cstdint>
#include <string>

struct Runtime;

/// Reads the next field into `variable` (a named text of the text space).
void readField(Runtime& rt, int channel, std::string& variable);

/// True when nothing is left to read on the channel.
bool atEndOfFile(Runtime& rt, int channel);

/// Raises what a read of the open reading channel raises when the platform
/// refuses it, for the refusal a bulk read of the channel kept (see
/// channel_bulk.h), saying so on standard error.
[[noreturn]] void raiseKeptReadFailure(Runtime& rt, int channel);

/// Raises 62 as a field read at the end of the open reading channel's data
/// does, saying so on standard error.
[[noreturn]] void raiseReadPastEnd(Runtime& rt, int channel);

/// Raises 5 as a field read of 32,767 bytes or more does, saying on
/// standard error the channel's file and, from `rt.reading`, the record,
/// its name and the field.
[[noreturn]] void raiseFieldTooLong(Runtime& rt, int channel);

/// Makes a reading channel read on from `offset` of its file, as if the
/// field reads had just consumed everything before it; 75 when the file
/// position cannot be set.
void restartReading(Runtime& rt, int channel, std::uint64_t offset);

/// Where in its file the next field read of a reading channel starts; 0
/// when the channel is not open.
std::uint64_t readingOffset(Runtime& rt, int channel);

#endif  // VELMORA_SERVICES_FILES_FIELD_READ_H_
