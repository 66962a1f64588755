// gzip_blocks_bench FILE [BLOCK_KIB]
//
// How --compress's blocks could be made, on one thread, for the bytes of
// FILE cut into blocks of BLOCK_KIB (default 1024): zlib at level 6 with
// each block a gzip member of its own; zlib with each block carrying the
// last 32 KiB of the one before as its dictionary (one member, as parallel
// gzip tools make); libdeflate at levels 6, 5 and 4, each block a member.
// Then the cost of checking libdeflate's level-6 members by restoring them
// with zlib and with libdeflate. Prints the bytes made and the seconds.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Blocks {
  const std::string& data;
  std::size_t size;
  std::size_t count() const { return (data.size() + size - 1) / size; }
  const Bytef* at(std::size_t i) const {
    return reinterpret_cast<const Bytef*>(data.data() + i * size);
  }
  std::size_t length(std::size_t i) const {
    return std::min(size, data.size() - i * size);
  }
};

// zlib at level 6: `windowBits` 31 for gzip members, -15 for raw deflate
// with each block after the first primed with the 32 KiB before it.
std::size_t zlibBlocks(const Blocks& blocks, bool dictionary) {
  std::vector<Bytef> out(compressBound(static_cast<uLong>(blocks.size)) + 64);
  std::size_t made = dictionary ? 18 : 0;  // one gzip header and trailer
  for (std::size_t i = 0; i < blocks.count(); ++i) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, dictionary ? -15 : 31, 8,
                 Z_DEFAULT_STRATEGY);
    if (dictionary && i > 0) {
      deflateSetDictionary(&z, blocks.at(i) - 32768, 32768);
    }
    z.next_in = const_cast<Bytef*>(blocks.at(i));
    z.avail_in = static_cast<uInt>(blocks.length(i));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    bool last = i + 1 == blocks.count();
    deflate(&z, dictionary && !last ? Z_SYNC_FLUSH : Z_FINISH);
    made += out.size() - z.avail_out;
    deflateEnd(&z);
  }
  return made;
}

std::vector<std::vector<char>> deflateBlocks(const Blocks& blocks, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<std::vector<char>> members(blocks.count());
  for (std::size_t i = 0; i < blocks.count(); ++i) {
    members[i].resize(libdeflate_gzip_compress_bound(c, blocks.size));
    members[i].resize(
        libdeflate_gzip_compress(c, blocks.at(i), blocks.length(i),
                                 members[i].data(), members[i].size()));
  }
  libdeflate_free_compressor(c);
  return members;
}

std::size_t sizeOf(const std::vector<std::vector<char>>& members) {
  std::size_t size = 0;
  for (const auto& member : members) {
    size += member.size();
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gzip_blocks_bench FILE [BLOCK_KIB]\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string data = bytes.str();
  const Blocks blocks{data, (argc > 2 ? std::stoul(argv[2]) : 1024) << 10};
  std::printf("%s: %zu bytes in %zu blocks\n", argv[1], data.size(),
              blocks.count());

  for (bool dictionary : {false, true}) {
    Clock::time_point start = Clock::now();
    std::size_t made = zlibBlocks(blocks, dictionary);
    std::printf(
        "%-30s %11zu bytes %7.3f s\n",
        dictionary ? "zlib 6, 32 KiB dictionary" : "zlib 6, gzip members", made,
        since(start));
  }
  std::vector<std::vector<char>> members;
  for (int level : {6, 5, 4}) {
    Clock::time_point start = Clock::now();
    std::vector<std::vector<char>> made = deflateBlocks(blocks, level);
    std::string label =
        "libdeflate " + std::to_string(level) + ", gzip members";
    std::printf("%-30s %11zu bytes %7.3f s\n", label.c_str(), sizeOf(made),
                since(start));
    if (level == 6) {
      members = std::move(made);
    }
  }

  std::vector<Bytef> back(blocks.size);
  Clock::time_point start = Clock::now();
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < blocks.count(); ++i) {
    z_stream z{};
    inflateInit2(&z, 31);
    z.next_in = reinterpret_cast<Bytef*>(members[i].data());
    z.avail_in = static_cast<uInt>(members[i].size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    wrong += inflate(&z, Z_FINISH) != Z_STREAM_END ||
             std::memcmp(back.data(), blocks.at(i), blocks.length(i)) != 0;
    inflateEnd(&z);
  }
  std::printf("%-48s %7.3f s\n", "check by zlib", since(start));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  start = Clock::now();
  for (std::size_t i = 0; i < blocks.count(); ++i) {
    std::size_t got = 0;
    wrong += libdeflate_gzip_decompress(d, members[i].data(), members[i].size(),
                                        back.data(), back.size(),
                                        &got) != LIBDEFLATE_SUCCESS ||
             std::memcmp(back.data(), blocks.at(i), got) != 0;
  }
  std::printf("%-48s %7.3f s\n", "check by libdeflate", since(start));
  libdeflate_free_decompressor(d);
  if (wrong != 0) {
    std::printf("%zu blocks did not restore to their bytes\n", wrong);
    return 1;
  }
  return 0;
}
