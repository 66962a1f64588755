#include "services/files/spill_store.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temp_directory.h"

namespace {

class SpillStoreTest : public testing::Test {
 protected:
  SpillStoreTest() {
    int error = 0;
    files_ = newPosixSpillFiles(place_.path(), &error);
  }

  static std::string bytes(std::size_t size, std::mt19937& random) {
    std::string out(size, '\0');
    for (char& c : out) {
      c = static_cast<char>(random());
    }
    return out;
  }

  // The stream read back whole in pieces of `piece` bytes.
  static std::string readBack(SpillStore& store, SpillStream& stream,
                              bool release, std::size_t piece) {
    SpillReader reader(store, stream, release);
    std::string out;
    while (reader.left() > 0) {
      std::size_t take = std::min<std::uint64_t>(piece, reader.left());
      std::string part(take, '\0');
      reader.read(part.data(), take);
      out += part;
    }
    return out;
  }

  TempDirectory place_{"velmora-spill-store"};
  std::unique_ptr<SpillFiles> files_;
};

TEST_F(SpillStoreTest, InterleavedStreamsReadBackAsWritten) {
  ASSERT_NE(files_, nullptr);
  SpillStore store(*files_, 64);
  std::mt19937 random(7);
  std::vector<SpillWriter> writers(5, SpillWriter(store));
  std::vector<std::string> expected(writers.size());
  // Pieces smaller than a block, exactly one, and spanning several.
  const std::size_t kPieces[] = {1, 63, 64, 65, 200, 0, 7};
  for (std::size_t round = 0; round < 20; ++round) {
    for (std::size_t w = 0; w < writers.size(); ++w) {
      std::string piece = bytes(kPieces[(round + w) % 7], random);
      writers[w].append(piece);
      expected[w] += piece;
    }
  }
  for (std::size_t w = 0; w < writers.size(); ++w) {
    SCOPED_TRACE(w);
    SpillStream stream = writers[w].finish();
    EXPECT_EQ(stream.size, expected[w].size());
    EXPECT_EQ(readBack(store, stream, false, 10), expected[w]);
    EXPECT_EQ(readBack(store, stream, false, 1000), expected[w]);
    EXPECT_EQ(readBack(store, stream, true, 33), expected[w]);
    EXPECT_TRUE(stream.blocks.empty());
  }
  // No file was made before the first block, and none has a name.
  EXPECT_TRUE(place_.names().empty());
}

TEST_F(SpillStoreTest, TakenBytesAreSeenInPlaceOrCopiedAcrossBlocks) {
  ASSERT_NE(files_, nullptr);
  SpillStore store(*files_, 64);
  std::mt19937 random(5);
  std::string data = bytes(1000, random);
  SpillWriter writer(store);
  writer.append(data);
  SpillStream stream = writer.finish();
  SpillReader reader(store, stream, true);
  std::string scratch;
  std::size_t at = 0;
  // Pieces within a block, ending on its edge, and spanning two or more.
  for (std::size_t size : {10u, 54u, 1u, 100u, 63u, 0u, 64u, 300u}) {
    SCOPED_TRACE(at);
    std::string_view seen = reader.take(size, scratch);
    EXPECT_EQ(seen, std::string_view(data).substr(at, size));
    at += size;
  }
  EXPECT_EQ(reader.left(), data.size() - at);
}

TEST_F(SpillStoreTest, ReadBlocksAreReusedSoTheDiskHoldsWhatIsUnread) {
  ASSERT_NE(files_, nullptr);
  SpillStore store(*files_, 128);
  std::mt19937 random(3);
  // Each stream is read (and given back) before the next is written: the
  // file never holds more than the largest of them.
  std::uint64_t largest = 0;
  for (std::size_t size : {1000u, 5000u, 300u, 5000u, 4999u}) {
    std::string data = bytes(size, random);
    SpillWriter writer(store);
    writer.append(data);
    SpillStream stream = writer.finish();
    largest = std::max<std::uint64_t>(largest, stream.blocks.size() * 128);
    EXPECT_EQ(readBack(store, stream, true, 77), data);
  }
  EXPECT_EQ(store.peakBytes(), largest);

  // A reader left early gives back the blocks it never reached too.
  SpillWriter writer(store);
  writer.append(bytes(1000, random));
  SpillStream stream = writer.finish();
  {
    SpillReader reader(store, stream, true);
    char first[10];
    reader.read(first, sizeof first);
  }
  EXPECT_TRUE(stream.blocks.empty());
  SpillWriter again(store);
  again.append(bytes(5000, random));
  again.finish();
  EXPECT_EQ(store.peakBytes(), largest);
}

}  // namespace

// Streams written apart and joined end to end, read whole, in ranges that
// start and end inside blocks, and a range at a time copied out.
TEST_F(SpillStoreTest, JoinedStreamsReadInAnyRangeAsTheirBytes) {
  ASSERT_NE(files_, nullptr);
  SpillStore store(*files_, 64);
  std::mt19937 random(11);
  SpillStream joined;
  std::string expected;
  // Short last blocks in the middle of the joined stream, and an empty one.
  for (std::size_t size : {100u, 64u, 1u, 0u, 130u, 7u}) {
    SpillWriter writer(store);
    std::string piece = bytes(size, random);
    writer.append(piece);
    appendStream(joined, writer.finish());
    expected += piece;
  }
  ASSERT_EQ(joined.size, expected.size());
  EXPECT_EQ(readBack(store, joined, false, 17), expected);
  for (std::uint64_t from : {0u, 1u, 63u, 64u, 99u, 100u, 163u, 164u, 200u}) {
    for (std::uint64_t to : {from, from + 1, from + 70, std::uint64_t{302}}) {
      if (to > expected.size() || to < from) {
        continue;
      }
      SpillReader reader(store, joined, from, to);
      std::string got(static_cast<std::size_t>(to - from), '\0');
      std::string scratch;
      std::size_t half = got.size() / 2;
      reader.read(got.data(), half);
      std::string_view rest = reader.take(got.size() - half, scratch);
      got.replace(half, rest.size(), rest);
      EXPECT_EQ(reader.left(), 0u);
      EXPECT_EQ(got, expected.substr(from, to - from)) << from << ".." << to;
      std::string copied(got.size(), '\0');
      readStreamBytes(store, joined, from, copied.data(), copied.size());
      EXPECT_EQ(copied, got) << from << ".." << to;
    }
  }
}
