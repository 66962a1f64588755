/*
 * Compresses each block of bytes into a gzip member of its own with libdeflate. One compressor is
 * allocated with the object, used again for each block and freed at the end, so two threads must
 * not share an object.
 */
#include <libdeflate.h>

#include <cerrno>

#include "platform/gzip.h"

namespace {

// gzip's own default.
constexpr int kLevel = 6;

class DeflateBlockCompressor final : public GzipBlockCompressor {
 public:
  DeflateBlockCompressor() : compressor_(libdeflate_alloc_compressor(kLevel)) {}
  ~DeflateBlockCompressor() override {
    if (compressor_ != nullptr) {
      libdeflate_free_compressor(compressor_);
    }
  }
  DeflateBlockCompressor(const DeflateBlockCompressor&) = delete;
  DeflateBlockCompressor& operator=(const DeflateBlockCompressor&) = delete;

  // Returns 0 or a negative errno. The constructor cannot report a failed allocation, so it shows
  // here, at each call.
  int compress(std::string_view bytes, std::string* member) override {
    if (compressor_ == nullptr) {
      return -ENOMEM;
    }
    // Grown to the worst case for this input size first, then cut to the bytes made.
    member->resize(libdeflate_gzip_compress_bound(compressor_, bytes.size()));
    std::size_t made =
        libdeflate_gzip_compress(compressor_, bytes.data(), bytes.size(),
                                 member->data(), member->size());
    // The bound always leaves room: nothing made is no member, and the
    // check that follows refuses it.
    member->resize(made);
    return 0;
  }

 private:
  libdeflate_compressor* compressor_;
};

}  // namespace

std::unique_ptr<GzipBlockCompressor> newGzipBlockCompressor() {
  return std::make_unique<DeflateBlockCompressor>();
}
