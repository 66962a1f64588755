/*
 * Holds the rotation's tables against values written out by hand, so that a change in the header
 * shows up here. The order of the renames, the capital forms, the files present after each step
 * and the case-blind name checks each have a test.
 */
#include "services/files/rotation_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The order is the legacy rotation's: a reordering would leave other files
// behind after an interruption than the recovery expects.
TEST(RotationNamesTest, RenamesInTheirOrder) {
  const char* const kExpected[][2] = {{"user.suc", "user.tcr"},
                                      {"user.vlm", "user.suc"},
                                      {"score.suc", "score.tcr"},
                                      {"score.vlm", "score.suc"}};
  // Asserted first, as the loop below indexes kExpected by the size of the other table.
  ASSERT_EQ(kRotationRenames.size(), std::size(kExpected));
  for (std::size_t i = 0; i < kRotationRenames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(givenName(kRotationRenames[i].from), kExpected[i][0]);
    EXPECT_STREQ(givenName(kRotationRenames[i].to), kExpected[i][1]);
  }
}

TEST(RotationNamesTest, StoredFormIsTheGivenNameInCapitals) {
  for (const RotationFileName& file : kRotationFileNames) {
    SCOPED_TRACE(file.given);
    std::string upper = file.given;
    for (char& c : upper) {
      // Only a to z change, so the dot of "user.suc" stays as it is.
      c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    EXPECT_EQ(upper, file.stored);
  }
}

// The states a rotation passes through, the live user file first:
// USER.SUC, USER.VLM, USER.TCR, SCORE.SUC, SCORE.VLM, SCORE.TCR.
TEST(RotationNamesTest, FilesPresentAfterEachRename) {
  struct Case {
    int done;
    std::array<bool, 6> present;
  };
  // After two renames USER.SUC is there again: the first made it USER.TCR, the second gave its
  // name to USER.VLM.
  const Case kCases[] = {
      {0, {true, true, false, true, true, false}},
      {1, {false, true, true, true, true, false}},
      {2, {true, false, true, true, true, false}},
      {3, {true, false, true, false, true, true}},
      {4, {true, false, true, true, false, true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.done);
    EXPECT_EQ(presentAfter(c.done), c.present);
  }
}

TEST(RotationNamesTest, NamesInAnyCase) {
  struct Case {
    const char* name;
    bool rotation;
    bool backup;
  };
  // "USER.TCR.GZ" and "USER.TC" show that the whole name must match, not just its beginning.
  const Case kCases[] = {
      {"user.suc", true, false},     {"USER.VLM", true, false},
      {"User.Tcr", true, true},      {"sCoRe.TcR", true, true},
      {"SCORE.SUC", true, false},    {"score.vlm", true, false},
      {"USER.TCR.GZ", false, false}, {"USER.TC", false, false},
      {"VELMORA.JNL", false, false}, {"", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isRotationName(c.name), c.rotation);
    EXPECT_EQ(isRotationBackup(c.name), c.backup);
  }
}

}  // namespace
