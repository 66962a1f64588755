#include "maintenance/scores/score_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "maintenance/users/field_scan.h"
#include "platform/tasks.h"
#include "services/text/text.h"
#include "testing/score_source_testing.h"

namespace {

// Score lines with the oddities the field read knows: quotes, blanks, a
// third field, mixed case; with keys shared by many lines.
std::string scoreFile(unsigned seed, int lines) {
  std::mt19937 random(seed);
  std::string out;
  for (int i = 0; i < lines; ++i) {
    std::string key = "k" + std::to_string(random() % 50);
    if (random() % 2 == 0) {
      key[0] = 'K';
    }
    switch (random() % 6) {
      case 0:
        out += "\"" + key + "\",\"a, b " + std::to_string(i) + "\"\r\n";
        break;
      case 1:
        out += "  " + key + " , " + std::to_string(i) + "  \r\n";
        break;
      case 2:
        out += key + "," + std::to_string(i) + ",x,y\r\n";
        break;
      default:
        out += key + "," + std::to_string(i) + "\r\n";
    }
  }
  return out;
}

// Every line once, ordered by the hash of its upper-cased key and, within
// a hash, in file order, however many threads read its stretches.
TEST(ScoreIndexTest, EveryLineOnceByKeyHashInFileOrder) {
  for (int lines : {0, 1, 7, 300, 5000}) {
    std::string text = scoreFile(static_cast<unsigned>(lines), lines);
    // The lines as the reading in order finds them.
    std::vector<std::pair<std::uint32_t, std::size_t>> expected;
    std::string scratch;
    std::string upper;
    bool touched = false;
    for (std::size_t at = 0; at < text.size();) {
      ScannedField key;
      ScannedField value;
      ASSERT_TRUE(scanField(text, at, &key, &scratch, &touched));
      upperCaseInto(upper, key.value);
      expected.emplace_back(keyHash(upper), at);
      ASSERT_TRUE(scanField(text, key.next, &value, &scratch, &touched));
      at = value.next;
    }
    std::stable_sort(
        expected.begin(), expected.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t threads : {1u, 2u, 5u}) {
      for (std::size_t readTwiceFrom : {SIZE_MAX, std::size_t{0}}) {
        SCOPED_TRACE(testing::Message()
                     << lines << " lines, " << threads << " threads"
                     << (readTwiceFrom == 0 ? ", read twice" : ""));
        auto scores = indexedScores(text, threads, readTwiceFrom);
        // An empty file fails at its first line.
        EXPECT_EQ(scores->failure, lines == 0 ? 62 : 0);
        const auto& got = scores->narrow.lines;
        ASSERT_EQ(got.size(), expected.size());
        constexpr std::uint32_t kPlain = LineEntry<std::uint32_t>::kPlain;
        for (std::size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].hash, expected[i].first) << i;
          EXPECT_EQ(got[i].start & ~kPlain, expected[i].second) << i;
        }
      }
    }
  }
}

// A file viewed in place may change under the index between its two
// readings: the second finds other lines than the first counted, and must
// neither put one past its run's room nor pass for the file's index.
TEST(ScoreIndexTest, BytesThatChangeBetweenTheReadingsAreFound) {
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } kCases[] = {
      {"a line split in two", "aa,1\r\nbb,2\r\ncc,3\r\n",
       "aa,1\r\nb\r\n2\r\ncc,3\r\n"},
      {"two lines made one", "aa,1\r\nbb,2\r\ncc,3\r\n",
       "aa,1 bb 2   cc,3\r\n"},
      {"another key", "aa,1\r\nbb,2\r\ncc,3\r\n", "aa,1\r\nzz,2\r\ncc,3\r\n"},
  };
  for (const auto& c : kCases) {
    for (std::size_t threads : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads);
      ASSERT_EQ(c.before.size(), c.after.size());
      std::string text = c.before;
      ScoreIndex<std::uint32_t> index;
      TaskPool pool(threads - 1);
      ScoreIndexing<std::uint32_t> indexing(text, pool, threads, 0, index);
      EXPECT_EQ(indexing.readLines(), 0);
      text = c.after;  // the same bytes in memory, now other ones
      EXPECT_FALSE(indexing.sortLines());
      EXPECT_TRUE(index.lines.empty());
      EXPECT_TRUE(index.directory.empty());
    }
  }
  // Unchanged, the same reading twice gives the index.
  std::string text = kCases[0].before;
  ScoreIndex<std::uint32_t> index;
  TaskPool pool(2);
  ScoreIndexing<std::uint32_t> indexing(text, pool, 3, 0, index);
  EXPECT_EQ(indexing.readLines(), 0);
  EXPECT_TRUE(indexing.sortLines());
  EXPECT_EQ(index.lines.size(), 3u);
}

TEST(ScoreIndexTest, WhatEndsTheReadingOfTheFile) {
  struct Case {
    const char* what;
    std::string text;
    FailureCode failure;
  };
  const Case kCases[] = {
      {"whole lines", "a,1\r\nb,2\r\n", 0},
      {"a key without a value", "a,1\r\nb", 62},
      {"an empty line at the end", "a,1\r\n\r\n", 62},
      {"an over-long key", "a,1\r\n" + std::string(32767, 'k') + ",2\r\n", 5},
      {"an over-long value", "a," + std::string(32767, 'v') + "\r\n", 5},
      {"the longest key", std::string(32766, 'k') + ",2\r\n", 0},
  };
  for (const Case& c : kCases) {
    for (std::size_t threads : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads);
      EXPECT_EQ(indexedScores(c.text, threads)->failure, c.failure);
    }
  }
}

}  // namespace
