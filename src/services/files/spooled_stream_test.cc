#include "services/files/spooled_stream.h"

#include <memory>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "testing/failure_testing.h"
#include "testing/temp_directory.h"
#include "testing/tmpfs_mount.h"

namespace {

// Real spill files, counted as they are made and closed.
class CountedSpillFiles final : public SpillFiles {
 public:
  explicit CountedSpillFiles(const std::string& path) {
    int error = 0;
    files_ = newPosixSpillFiles(path, &error);
  }
  bool ok() const { return files_ != nullptr; }
  int create() override {
    ++made;
    return files_->create();
  }
  int writeAt(int handle, const void* bytes, std::size_t size,
              std::uint64_t offset) override {
    ++writes;
    return files_->writeAt(handle, bytes, size, offset);
  }
  int readAt(int handle, void* buffer, std::size_t size,
             std::uint64_t offset) override {
    return files_->readAt(handle, buffer, size, offset);
  }
  void close(int handle) override {
    ++closed;
    files_->close(handle);
  }

  int made = 0;
  int writes = 0;
  int closed = 0;

 private:
  std::unique_ptr<SpillFiles> files_;
};

// As the run appends: spilling first when the bytes would not fit.
void append(SpooledStream& stream, SpillFiles& files, std::string_view bytes) {
  if (stream.needsSpill(bytes.size())) {
    stream.spillTo(files);
  }
  stream.append(bytes);
}

// Every size around the memory's edge, written in pieces of several sizes
// and read back in others: the bytes as written, a spill file only beyond
// the memory, nothing written to it by the reading (the bytes that had not
// filled a block come from memory), and closed once read.
TEST(SpooledStreamTest, ReadsBackAsWrittenOnDiskOnlyBeyondItsMemory) {
  constexpr std::size_t kMemory = 64;
  const std::size_t kSizes[] = {0, 1, 63, 64, 65, 128, 129, 1000};
  const std::size_t kPieces[] = {1, 7, 64, 100};
  TempDirectory place("velmora-spooled");
  std::mt19937 random(11);
  for (std::size_t size : kSizes) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " +
                   std::to_string(piece));
      CountedSpillFiles files(place.path());
      ASSERT_TRUE(files.ok());
      std::string written;
      for (std::size_t i = 0; i < size; ++i) {
        written += static_cast<char>(random());
      }
      {
        SpooledStream stream(kMemory);
        for (std::size_t at = 0; at < size; at += piece) {
          append(stream, files, std::string_view(written).substr(at, piece));
        }
        EXPECT_EQ(stream.size(), size);
        EXPECT_EQ(stream.spilled(), size > kMemory);
        EXPECT_EQ(files.made, size > kMemory ? 1 : 0);
        EXPECT_EQ(files.writes,
                  static_cast<int>(size / kMemory) * (size > kMemory ? 1 : 0));
        int writes = files.writes;
        std::string read;
        {
          SpooledReader reader(stream);
          std::string scratch;
          // Takes that cross the blocks, then the rest as it comes.
          read +=
              reader.take(std::min<std::uint64_t>(reader.left(), 3), scratch);
          read += reader.take(
              std::min<std::uint64_t>(reader.left(), kMemory + 5), scratch);
          for (std::string_view part = reader.next(scratch); !part.empty();
               part = reader.next(scratch)) {
            EXPECT_LE(part.size(), kMemory);
            read += part;
          }
          EXPECT_EQ(reader.left(), 0u);
        }
        EXPECT_EQ(read, written);
        EXPECT_EQ(files.writes, writes) << "nothing written by the reading";
        EXPECT_EQ(files.closed, files.made) << "closed once read";
        EXPECT_EQ(stream.size(), 0u) << "read once";
      }
    }
  }
}

// A full disk under the spill is a full disk (61), whether it strikes as
// the stream goes to the disk or later.
TEST(SpooledStreamTest, AFullDiskUnderTheSpillIs61) {
  TempDirectory place("velmora-spooled-full");
  TmpfsMount disk(place.path(), 16 * 4096);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  CountedSpillFiles files(place.path());
  ASSERT_TRUE(files.ok());
  SpooledStream stream(4096);
  std::string page(4096, 'p');
  EXPECT_EQ(failureOf([&] {
              for (int i = 0; i < 64; ++i) {
                append(stream, files, page);
              }
            }),
            61);
}

}  // namespace
