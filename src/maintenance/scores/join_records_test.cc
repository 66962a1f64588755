#include "maintenance/scores/join_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "maintenance/scores/join_arena.h"
#include "maintenance/scores/join_line_index.h"

namespace {

using namespace join_records;

// A line record as the join writes it: its header, the key where the line
// does not begin with it, the line.
const char* addLine(Arena& arena, std::uint64_t hash, std::string_view key,
                    std::string_view line) {
  char header[kLineHeader];
  std::size_t kept = putLineHeader(header, hash, key, line);
  char* at = arena.take(kLineHeader + kept + line.size());
  std::memcpy(at, header, kLineHeader);
  std::memcpy(at + kLineHeader, key.data(), kept);
  std::memcpy(at + kLineHeader + kept, line.data(), line.size());
  return at;
}

// The key is kept only where the line does not begin with it and a comma.
TEST(JoinRecordsTest, ALineRecordGivesBackItsKeyLineAndSize) {
  const struct {
    const char* key;
    const char* line;
    bool kept;
  } kCases[] = {
      {"ANN", "ann,10\r\n", false},
      {"ANN", "ANN,10\r\n", false},
      {"ANN", "\"ann\",10\r\n", true},
      {"ANN", "anna,10\r\n", true},
      {"ANN", "ann", true},
      {"", ",10\r\n", false},
      {"A,B", "a,b,10\r\n", false},
      // Eight bytes and more are upper-cased and compared a word at a time.
      {"JOHNSMITH12", "JohnSmith12,5\r\n", false},
      {"JOHNSMITH12", "JohnSmith13,5\r\n", true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz,1\r\n", false},
      // Bytes beside the letters, and above 0x7F, stay as they are.
      {"@[`{\xe1\xc1Z09", "@[`{\xe1\xc1z09,1\r\n", false},
      {"@[`{\xe1\xc1Z09", "@[`{\xc1\xc1z09,1\r\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Arena arena(64);
    const char* record = addLine(arena, 7, c.key, c.line);
    std::string scratch;
    EXPECT_EQ(lineKey(record, scratch), c.key);
    EXPECT_TRUE(lineKeyIs(record, c.key));
    EXPECT_FALSE(lineKeyIs(record, std::string(c.key) + "X"));
    EXPECT_EQ(lineBytes(record), c.line);
    // The hash worked out again from a spilled record, kept key or not.
    EXPECT_EQ(spilledLineHash(record + kLineHash), hashBytes(c.key));

    EXPECT_EQ(
        lineRecordSize(record),
        kLineHeader + (c.kept ? std::strlen(c.key) : 0) + std::strlen(c.line));
  }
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

// Look-ups answered a few keys later give every key's lines, in the order
// of the keys and of their lines, whether fewer keys come than the stages
// hold, about as many, or many more; a key without lines gives none.
TEST(JoinRecordsTest, LookUpsAheadGiveWhatEachLookUpGives) {
  Arena arena(256);
  std::size_t count = 0;
  for (int k = 0; k < 40; ++k) {
    std::string key = "KEY" + std::to_string(k);
    for (int l = 0; l <= k % 4; ++l) {
      addLine(arena, hashBytes(key), key, key + "," + std::to_string(l));
      ++count;
    }
  }
  LineIndex index;
  index.build(arena, count);
  for (int keys : {0, 1, 3, 8, 23, 24, 25, 26, 100}) {
    SCOPED_TRACE(std::to_string(keys) + " keys");
    std::vector<std::string> wanted;
    std::vector<std::string> got;
    LookUpsAhead ahead(index);
    auto answer = [&got](std::uint64_t user, std::string_view line) {
      got.push_back(std::to_string(user) + ":" + std::string(line));
    };
    for (int u = 0; u < keys; ++u) {
      // Keys with lines and keys without (from 40 on), some asked twice.
      std::string key = "KEY" + std::to_string((u * 7) % 50);
      auto user = static_cast<std::uint64_t>(u);
      index.forEachLine(hashBytes(key), key, [&](std::string_view line) {
        wanted.push_back(std::to_string(user) + ":" + std::string(line));
      });
      ahead.add(hashBytes(key), user, key, answer);
    }
    ahead.finish(answer);
    EXPECT_EQ(got, wanted);
  }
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
