#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/gzip.h"

namespace {

constexpr std::size_t kOutPiece = 64 * 1024;
// 15 window bits, plus 16 for the gzip header and trailer.
constexpr int kGzipWindow = 15 + 16;

class ZlibStream final : public GzipStream {
 public:
  explicit ZlibStream(bool compress) : compress_(compress) {
    int status = compress ? deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                                         kGzipWindow, 8, Z_DEFAULT_STRATEGY)
                          : inflateInit2(&z_, kGzipWindow);
    ready_ = status == Z_OK;
  }
  ~ZlibStream() override {
    if (ready_) {
      compress_ ? deflateEnd(&z_) : inflateEnd(&z_);
    }
  }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  int pass(const char* bytes, std::size_t size, bool last,
           std::string* out) override {
    if (!ready_) {
      return -ENOMEM;
    }
    // zlib counts in 32 bits: a large piece goes in slices.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    do {
      std::size_t slice = size < kSlice ? size : kSlice;
      bool final = last && slice == size;
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
      z_.avail_in = static_cast<uInt>(slice);
      if (int status = drain(final, out); status != 0) {
        return status;
      }
      bytes += slice;
      size -= slice;
    } while (size > 0);
    if (last && !compress_ && !ended_) {
      return -EINVAL;
    }
    return 0;
  }

 private:
  int drain(bool final, std::string* out) {
    for (;;) {
      if (!compress_ && ended_) {
        if (z_.avail_in == 0) {
          return 0;
        }
        // Bytes after a member's end begin the next, as gzip reads them;
        // anything else there is no gzip data.
        if (inflateReset(&z_) != Z_OK) {
          return -EINVAL;
        }
        ended_ = false;
      }
      std::size_t had = out->size();
      out->resize(had + kOutPiece);
      z_.next_out = reinterpret_cast<Bytef*>(out->data() + had);
      z_.avail_out = static_cast<uInt>(kOutPiece);
      int status = compress_ ? deflate(&z_, final ? Z_FINISH : Z_NO_FLUSH)
                             : inflate(&z_, Z_NO_FLUSH);
      out->resize(had + kOutPiece - z_.avail_out);
      if (status == Z_STREAM_END) {
        ended_ = true;
        if (compress_) {
          return 0;
        }
        continue;
      }
      if (status == Z_MEM_ERROR) {
        return -ENOMEM;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return -EINVAL;
      }
      // Done with this piece once zlib has room left over and nothing to
      // take; the last piece of a compression ends only with the stream.
      bool finishing = compress_ && final;
      if (!finishing && z_.avail_out > 0 &&
          (z_.avail_in == 0 || status == Z_BUF_ERROR)) {
        return 0;
      }
    }
  }

  z_stream z_{};
  bool compress_;
  bool ready_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<GzipStream> newGzipCompressor() {
  return std::make_unique<ZlibStream>(true);
}

std::unique_ptr<GzipStream> newGzipRestorer() {
  return std::make_unique<ZlibStream>(false);
}

int gzipMemberHolds(std::string_view member, std::string_view bytes) {
  // zlib counts in 32 bits; a block is far smaller.
  if (member.size() > std::numeric_limits<uInt>::max()) {
    return 0;
  }
  z_stream z{};
  if (inflateInit2(&z, kGzipWindow) != Z_OK) {
    return -ENOMEM;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  // Restored a piece at a time and compared, so no second block is held.
  unsigned char piece[16 * 1024];
  std::size_t matched = 0;  // of `bytes`
  int status;
  bool same = true;
  do {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    status = inflate(&z, Z_NO_FLUSH);
    std::size_t got = sizeof piece - z.avail_out;
    same = got == 0 || (got <= bytes.size() - matched &&
                        std::memcmp(piece, bytes.data() + matched, got) == 0);
    matched += got;
  } while (status == Z_OK && same);
  inflateEnd(&z);
  if (status == Z_MEM_ERROR) {
    return -ENOMEM;
  }
  return same && status == Z_STREAM_END && z.avail_in == 0 &&
                 matched == bytes.size()
             ? 1
             : 0;
}
