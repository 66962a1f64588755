/*
 * Checks the gathering of score lines against a slow reference that scans the text from its start
 * for each user. The same text is indexed by the helper, and the gathered bytes must equal the
 * reference's. One test asks for single keys, the other splits a batch among workers and joins
 * their outputs.
 */
#include "maintenance/scores/score_gather.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "maintenance/scores/score_index.h"
#include "maintenance/users/field_scan.h"
#include "maintenance/users/user_record.h"
#include "platform/tasks.h"
#include "services/text/text.h"
#include "testing/score_source_testing.h"

namespace {

// What the reading of the whole file writes for one user: each line whose
// key is the user's in any case, in file order, as the new file holds it.
std::string plainReading(const std::string& text, const std::string& user,
                         std::size_t* lines = nullptr) {
  std::string out;
  std::size_t found = 0;
  std::string keyBytes;
  std::string valueBytes;
  std::string scratch;
  bool touched = false;
  for (std::size_t at = 0; at < text.size();) {
    ScannedField key;
    ScannedField value;
    scanField(text, at, &key, &keyBytes, &touched);
    scanField(text, key.next, &value, &valueBytes, &touched);
    // Both sides are upper-cased, as the index hashes upper-cased keys, so `Ann` and `BOB` count
    // for `ann` and `bob`.
    if (upperCaseOf(key.value) == upperCaseOf(user)) {
      out += fileValue(key.value, scratch);
      out += ',';
      out += fileValue(value.value, scratch);
      out += "\r\n";
      ++found;
    }
    // The next pair starts where the value's scan stopped; no line feed is searched for.
    at = value.next;
  }
  if (lines != nullptr) {
    *lines = found;
  }
  return out;
}

TEST(ScoreGatherTest, AUsersLinesAsTheReadingOfTheWholeFileGivesThem) {
  const std::string text =
      "ann,1\r\n"
      "BOB,2\r\n"
      "Ann,\"3, quoted\"\r\n"
      "  ann  ,  4  \r\n"
      "\"ann\",\" lead\"\r\n"
      "ann,5,extra,6\r\n"
      "annie,7\r\n"
      "an,8\r\n"
      "bob,\"9\r\nnine\"\r\n"
      "\"a\nn\",10\r\n"
      "ann,\r\n";
  for (std::size_t threads : {1u, 3u}) {
    auto scores = indexedScores(text, threads);
    ASSERT_EQ(scores->failure, 0);
    for (const char* user : {"ann", "ANN", "bob", "extra", "nobody", "", "a"}) {
      SCOPED_TRACE(testing::Message() << user << ", " << threads);
      // Text already in `out` must survive, since gathering appends.
      std::string out = "before\r\n";
      std::size_t lines = 0;
      std::string expected = plainReading(text, user, &lines);
      EXPECT_EQ(gatherGroup(*scores, user, out), lines);
      EXPECT_EQ(out, "before\r\n" + expected);
    }
  }
}

// A batch of users on several workers gives each user's lines in the
// users' order, as one after another would.
TEST(ScoreGatherTest, ABatchOnSeveralWorkersKeepsTheUsersOrder) {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += "k" + std::to_string(i % 37) + "," + std::to_string(i) + "\r\n";
  }
  auto scores = indexedScores(text, 2);
  GatherBatch batch;
  std::string expected;
  for (int u = 0; u < 100; ++u) {
    // Keys run to K40 but the text stops at k36, so some users have no lines: u = 17 gives 119 %
    // 41 = 37. Users 41 apart share a key.
    std::string key = "K" + std::to_string((u * 7) % 41);
    batch.keys += key;
    // Ends are cumulative: K0, K7, K14 give 2, 4, 7.
    batch.ends.push_back(batch.keys.size());
    expected += plainReading(text, key);
  }
  // Three workers take users 0-32, 33-65 and 66-99.
  for (std::size_t workers : {1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    TaskPool pool(workers - 1);
    GatherBatch b = batch;
    gatherInto(*scores, b, pool, workers);
    std::string all;
    // Each worker's run is contiguous, so joining by worker index restores the users' order.
    for (const std::string& out : b.out) {
      all += out;
    }
    EXPECT_EQ(all, expected);
  }
}

}  // namespace
