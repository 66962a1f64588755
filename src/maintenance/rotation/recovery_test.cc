#include "maintenance/rotation/recovery.h"

#include "gtest/gtest.h"

namespace {

// The states the four renames pass through, and a few no rotation leaves.
TEST(RecoveryTest, HalfWayStatesAreTheRowsOfTheRotation) {
  struct Case {
    RotationNames names;
    int done;
  };
  const Case kCases[] = {
      // Before the renames, or after all four: nothing half way.
      {{"user.suc", "", "", "score.suc", "", ""}, 0},
      {{"user.suc", "USER.VLM", "", "score.suc", "SCORE.VLM", ""}, 0},
      {{"USER.SUC", "", "USER.TCR", "SCORE.SUC", "", "SCORE.TCR"}, 0},
      {{"", "USER.VLM", "USER.TCR", "score.suc", "SCORE.VLM", ""}, 1},
      {{"USER.SUC", "", "USER.TCR", "score.suc", "SCORE.VLM", ""}, 2},
      {{"USER.SUC", "", "USER.TCR", "", "SCORE.VLM", "SCORE.TCR"}, 3},
      // An earlier month's backups beside the live files are no rotation
      // stopped half way; nor is a directory missing everything.
      {{"user.suc", "", "USER.TCR", "score.suc", "", "SCORE.TCR"}, 0},
      {{"", "", "", "", "", ""}, 0},
      {{"", "", "USER.TCR", "score.suc", "SCORE.VLM", ""}, 0},
  };
  for (const Case& c : kCases) {
    std::string trace;
    for (const std::string& name : c.names) {
      trace += (name.empty() ? "-" : name) + " ";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(renamesDoneHalfWay(c.names), c.done);
  }
}

}  // namespace
