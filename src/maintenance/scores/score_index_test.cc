#include "maintenance/scores/score_index.h"

#include <gtest/gtest.h>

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
      SCOPED_TRACE(testing::Message()
                   << lines << " lines, " << threads << " threads");
      auto scores = indexedScores(text, threads);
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
