// The one loop that writes a block whole through the platform's file
// system, and the rule that a write which takes no byte means a full disk.
#ifndef VELMORA_SERVICES_FILES_WRITE_FULLY_H_
#define VELMORA_SERVICES_FILES_WRITE_FULLY_H_

#include <cstddef>

#include "platform/platform.h"

/// Writes the `size` bytes at `bytes` to `handle` in as many writes as it
/// takes: 0, or the errno value of the write that stopped it, a write that
/// took no byte meaning a full disk. `*done` counts the bytes written.
int writeFully(FileSystem& files, int handle, const char* bytes,
               std::size_t size, std::size_t* done);

#endif  // VELMORA_SERVICES_FILES_WRITE_FULLY_H_
