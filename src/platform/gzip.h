// gzip streams through zlib, for the compressed copies in the archive: bytes
// go in piece by piece and come out compressed or restored.
#ifndef VELMORA_PLATFORM_GZIP_H_
#define VELMORA_PLATFORM_GZIP_H_

#include <cstddef>
#include <memory>
#include <string>

class GzipStream {
 public:
  virtual ~GzipStream() = default;
  /// Takes `size` bytes (`last` for the final piece, which may be empty)
  /// and appends what they give to `out`: 0, or -EINVAL for bytes that are
  /// no gzip data when restoring, -ENOMEM when zlib gets no memory. After
  /// the last piece of a restore, a stream that did not end is -EINVAL.
  virtual int pass(const char* bytes, std::size_t size, bool last,
                   std::string* out) = 0;
};

/// A stream that compresses into one gzip member at the default level.
std::unique_ptr<GzipStream> newGzipCompressor();
/// A stream that restores what a gzip member holds.
std::unique_ptr<GzipStream> newGzipRestorer();

#endif  // VELMORA_PLATFORM_GZIP_H_
