#include "maintenance/join_records.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using namespace join_records;

// A line record as the join writes it: hash, key length, line length, key,
// line.
const char* addLine(Arena& arena, std::uint64_t hash, std::string_view key,
                    std::string_view line) {
  char* at = arena.take(kLineHeader + key.size() + line.size());
  put<std::uint64_t>(at, hash);
  put<std::uint32_t>(at + 8, static_cast<std::uint32_t>(key.size()));
  put<std::uint32_t>(at + 12, static_cast<std::uint32_t>(line.size()));
  std::memcpy(at + kLineHeader, key.data(), key.size());
  std::memcpy(at + kLineHeader + key.size(), line.data(), line.size());
  return at;
}

TEST(JoinRecordsTest, ALineRecordGivesBackItsKeyLineAndSize) {
  Arena arena(64);
  const char* record = addLine(arena, 7, "ANN", "ann,10\r\n");
  EXPECT_EQ(lineKey(record), "ANN");
  EXPECT_EQ(lineBytes(record), "ann,10\r\n");
  EXPECT_EQ(lineRecordSize(record), kLineHeader + 3 + 8);
}

// Keys of one slot, or of one hash, stay apart; each key's lines come in
// the order they were added, across chunks of the arena.
TEST(JoinRecordsTest, TheIndexGivesAKeysLinesInOrder) {
  Arena arena(48);  // a few records a chunk
  struct Line {
    std::uint64_t hash;
    const char* key;
    const char* line;
  };
  const Line kLines[] = {{1, "A", "a,1"}, {5, "B", "b,1"}, {1, "C", "c,1"},
                         {1, "A", "a,2"}, {9, "A", "x,9"}, {5, "B", "b,2"},
                         {1, "A", "a,3"}};
  for (const Line& l : kLines) {
    addLine(arena, l.hash, l.key, l.line);
  }
  LineIndex index;
  index.build(arena, std::size(kLines));
  std::vector<std::string> found;
  index.forEachLine(1, "A",
                    [&](std::string_view line) { found.emplace_back(line); });
  EXPECT_EQ(found, (std::vector<std::string>{"a,1", "a,2", "a,3"}));
  found.clear();
  index.forEachLine(5, "B",
                    [&](std::string_view line) { found.emplace_back(line); });
  EXPECT_EQ(found, (std::vector<std::string>{"b,1", "b,2"}));
  found.clear();
  index.forEachLine(3, "A",
                    [&](std::string_view line) { found.emplace_back(line); });
  EXPECT_TRUE(found.empty());
}

// Reused, the arena keeps its chunks: the same records take no more room.
TEST(JoinRecordsTest, AReusedArenaKeepsItsChunks) {
  Arena arena(64);
  for (int i = 0; i < 10; ++i) {
    addLine(arena, 1, "KEY", "key,1234567890");
  }
  std::size_t held = arena.held();
  arena.reuse();
  for (int i = 0; i < 10; ++i) {
    addLine(arena, 1, "KEY", "key,1234567890");
  }
  EXPECT_EQ(arena.held(), held);
  std::size_t count = 0;
  arena.drain(lineRecordSize, [&](const char*) { ++count; });
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(arena.held(), 0u);
}

}  // namespace
