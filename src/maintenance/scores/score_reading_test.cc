#include "maintenance/scores/score_reading.h"

#include <cstdint>
#include <string>

#include "maintenance/scores/score_gather.h"
#include "testing/channels_fixture.h"

namespace {

class ScoreReadingTest : public ChannelsTest {
 protected:
  // The lines of `key` after reading `file` on `threads` threads, and what
  // ended the reading.
  std::string linesOf(const std::string& file, const std::string& key,
                      std::size_t threads, std::size_t readTwiceFrom,
                      ScoreLinesFed* fed) {
    dir_.write("SCORE.SUC", file);
    openReading("SCORE.SUC");
    ScoreSource scores;
    TaskPool pool(threads - 1);
    std::string out;
    {
      ScoreReading reading(scores, pool, threads, 0, readTwiceFrom);
      *fed = reading.read(rt_, 1);
      reading.waitForIndex();
      EXPECT_TRUE(reading.sorted());
      if (fed->failure == 0) {
        gatherGroup(scores, key, out);
      }
    }
    closeChannels(rt_, {1});
    return out;
  }
};

// Read whole and indexed, on one thread or many: a key's lines in file
// order whatever their case; the end marker ends the file; a key without
// a value, an over-long field fail as the field read would.
TEST_F(ScoreReadingTest, IndexesTheFileAsTheFieldReadWouldReadIt) {
  std::string many;
  for (int i = 0; i < 3000; ++i) {
    many += "k" + std::to_string(i % 7) + "," + std::to_string(i) + "\r\n";
  }
  const struct {
    const char* name;
    std::string file;
    std::string key;
    FailureCode failure;
    std::string lines;
  } kCases[] = {
      {"a key's lines in order", "Ann,1\r\nbob,2\r\nANN,3\r\n", "ann", 0,
       "Ann,1\r\nANN,3\r\n"},
      {"the end marker ends the file",
       "ann,1\r\n\x1a"
       "ann,2\r\n",
       "ANN", 0, "ann,1\r\n"},
      {"a key without a value", "ann,1\r\nlone", "ann", 62, ""},
      {"an over-long field", "ann,1\r\n" + std::string(32767, 'L') + ",1\r\n",
       "ann", 5, ""},
      {"many lines in stretches", many, "K3", 0, ""},
  };
  for (const auto& c : kCases) {
    for (std::size_t threads : {1u, 4u}) {
      // Kept from the first reading, or read twice.
      for (std::size_t readTwiceFrom : {SIZE_MAX, std::size_t{0}}) {
        SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) +
                     (readTwiceFrom == 0 ? ", read twice" : ""));
        ScoreLinesFed fed;
        std::string lines =
            linesOf(c.file, c.key, threads, readTwiceFrom, &fed);
        EXPECT_EQ(fed.failure, c.failure);
        EXPECT_FALSE(fed.readFailed);
        if (c.key == "K3") {
          std::string expected;
          for (int i = 3; i < 3000; i += 7) {
            expected += "k3," + std::to_string(i) + "\r\n";
          }
          EXPECT_EQ(lines, expected);
        } else {
          EXPECT_EQ(visible(lines), visible(c.lines));
        }
      }
    }
  }
}

// Given up for the join, the source is empty again.
TEST_F(ScoreReadingTest, GivenUpTheSourceIsEmpty) {
  dir_.write("SCORE.SUC", "ann,1\r\nbob,2\r\n");
  openReading("SCORE.SUC");
  ScoreSource scores;
  TaskPool pool(2);
  ScoreReading reading(scores, pool, 3, 0, 0);
  reading.read(rt_, 1);
  reading.giveUp();
  EXPECT_EQ(scores.bytes.size(), 0u);
  EXPECT_EQ(scores.failure, 0);
  std::string out;
  EXPECT_EQ(gatherGroup(scores, "ANN", out), 0u);
  EXPECT_TRUE(out.empty());
  closeChannels(rt_, {1});
}

}  // namespace
