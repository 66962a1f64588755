#include "maintenance/run.h"

#include "gtest/gtest.h"
#include "services/runtime/runtime.h"

namespace {

TEST(DropCapTest, MoreThanThePercentageOfTheUsersRead) {
  struct Case {
    DropCap cap;
    std::uint64_t dropped;
    std::uint64_t read;
    bool tooMany;
  };
  const DropCap kNone;
  const DropCap kTwenty{true, 20, 1, "20"};
  const DropCap kFifty{true, 50, 1, "50"};
  const DropCap kThird{true, 333, 10, "33.3"};  // 33.3 %
  const DropCap kZero{true, 0, 1, "0"};
  const DropCap kAll{true, 100, 1, "100"};
  const Case kCases[] = {
      {kNone, 3, 3, false},        // no cap: the run as it always was
      {kTwenty, 1, 3, true},       // 33 % > 20 %
      {kFifty, 1, 3, false},       // 33 % <= 50 %
      {kFifty, 1, 2, false},       // exactly the cap is allowed
      {kFifty, 2, 3, true},        //
      {kThird, 333, 1000, false},  // exactly 33.3 %
      {kThird, 334, 1000, true},   //
      {kZero, 0, 5, false},        // 0: any drop at all holds back
      {kZero, 1, 5, true},         //
      {kAll, 5, 5, false},         // 100: never
      {kTwenty, 0, 0, false},      // nobody read
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cap.text + " " + std::to_string(c.dropped) + "/" +
                 std::to_string(c.read));
    EXPECT_EQ(dropsTooMany(c.cap, c.dropped, c.read), c.tooMany);
  }
}

TEST(DropCapTest, PercentTextHasAtMostOneDecimal) {
  struct Case {
    std::uint64_t part;
    std::uint64_t whole;
    const char* text;
  };
  const Case kCases[] = {{1, 3, "33.3"},   {2, 3, "66.7"}, {1, 2, "50"},
                         {3, 3, "100"},    {0, 7, "0"},    {0, 0, "0"},
                         {1, 1000, "0.1"}, {1, 3000, "0"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentText(c.part, c.whole), c.text);
  }
}

}  // namespace
