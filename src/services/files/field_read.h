// The field read and the end-of-file test of a reading channel.
#ifndef VELMORA_SERVICES_FILES_FIELD_READ_H_
#define VELMORA_SERVICES_FILES_FIELD_READ_H_

#include <string>

struct Runtime;

/// Reads the next field into `variable` (a named text of the text space).
void readField(Runtime& rt, int channel, std::string& variable);

/// True when nothing is left to read on the channel.
bool atEndOfFile(Runtime& rt, int channel);

#endif  // VELMORA_SERVICES_FILES_FIELD_READ_H_
