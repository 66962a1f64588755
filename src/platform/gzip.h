// gzip for the compressed copies in the archive: a stream through zlib that
// takes bytes piece by piece, and blocks compressed side by side (each a
// whole gzip member, so that members put one after another are one gzip
// stream, as gzip, zcat and Python's gzip read it).
#ifndef VELMORA_PLATFORM_GZIP_H_
#define VELMORA_PLATFORM_GZIP_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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
/// A stream that restores what gzip data holds: one member, or several one
/// after another, as gzip reads them.
std::unique_ptr<GzipStream> newGzipRestorer();

/// Compresses blocks one at a time, each into one whole gzip member at
/// gzip's default level. One thread uses one at a time.
class GzipBlockCompressor {
 public:
  virtual ~GzipBlockCompressor() = default;
  /// Replaces `member` by `bytes` as one gzip member: 0, or -ENOMEM.
  virtual int compress(std::string_view bytes, std::string* member) = 0;
};

/// libdeflate's compressor: faster than zlib's at the same level, and its
/// members no larger.
std::unique_ptr<GzipBlockCompressor> newGzipBlockCompressor();

/// 1 when `member` is exactly one whole gzip member, as zlib restores it,
/// whose bytes are `bytes`; 0 when it is not; -ENOMEM when zlib gets no
/// memory. Any thread may call it.
int gzipMemberHolds(std::string_view member, std::string_view bytes);

#endif  // VELMORA_PLATFORM_GZIP_H_
