// A temporary file of the run, for what does not fit in its memory: bytes
// written and read back at offsets, every error a failure as on the run's
// other files (a full disk is 61).
#ifndef VELMORA_SERVICES_FILES_SPILL_FILE_H_
#define VELMORA_SERVICES_FILES_SPILL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/spill_files.h"

/// One spill file, closed (and its space freed) when the object goes.
class SpillFile {
 public:
  /// Makes the file: raises 61 when the disk has no room for it, 75 when
  /// the place refuses it.
  explicit SpillFile(SpillFiles& files);
  ~SpillFile();
  SpillFile(SpillFile&& other) noexcept;
  SpillFile& operator=(SpillFile&& other) noexcept;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  /// Raises 61 on a full disk, as any write of the run does.
  void write(std::uint64_t offset, std::string_view bytes);
  /// Reads exactly `size` bytes: raises 75 when they cannot be had.
  void read(std::uint64_t offset, char* buffer, std::size_t size);

 private:
  SpillFiles* files_;
  int handle_;
};

/// 0 when the place of `files` holds spill files, else the errno value
/// met: one is made, written, read back and closed.
int spillPlaceError(SpillFiles& files);

/// The line refusing `--temp-dir DIR` for the errno value `error`.
std::string tempDirectoryRefusal(std::string_view directory, int error);

#endif  // VELMORA_SERVICES_FILES_SPILL_FILE_H_
