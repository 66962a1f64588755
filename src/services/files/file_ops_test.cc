/*
 * Exercises renameFile against files whose stored spelling often differs from the name asked for.
 * Cases check the failure number and also the names left in the directory, so a refused rename is
 * shown to have changed nothing.
 */
#include "services/files/file_ops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "services/files/file_ops.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/channels_fixture.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

TEST_F(ChannelsTest, RenameGivesTheUpperCaseName) {
  dir_.write("old.txt", "data");
  renameFile(rt_, "Old.txt", "new.txt");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"NEW.TXT"});
  EXPECT_EQ(dir_.read("NEW.TXT"), "data");
}

TEST_F(ChannelsTest, RenameNeverReplaces) {
  // B.txt has to find its target taken under each stored spelling, so the refusal cannot hang on
  // an exact match.
  const std::vector<std::string> kTargets = {"b.txt", "B.TXT", "b.TXT"};
  for (const std::string& stored : kTargets) {
    SCOPED_TRACE(stored);
    dir_.write("A.TXT", "a");
    dir_.write(stored, "b");
    EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "B.txt"); }), 58);
    EXPECT_EQ((std::vector<std::string>{"A.TXT", stored}), dir_.names());
    EXPECT_EQ(dir_.read("A.TXT"), "a");
    EXPECT_EQ(dir_.read(stored), "b");
    // Leaves the next round with a single spelling of the target. The relative path relies on the
    // process working in the test's directory.
    std::remove(stored.c_str());
  }
}

TEST_F(ChannelsTest, RenameOfAMissingFile) {
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "b.txt"); }), 53);
  // Missing source wins over an existing target.
  dir_.write("B.TXT", "b");
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "b.txt"); }), 53);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"B.TXT"});
}

TEST_F(ChannelsTest, RenameChecks) {
  dir_.write("A.TXT", "a");
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "*.txt"); }), 64);
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "?.txt", "b.txt"); }), 64);
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "b|c"); }), 64);
  // From here A.TXT is open. Failure 55 comes when it is the source and also when it is the
  // target, where it wins over the 53 that the missing c.txt would give.
  openReading("A.txt");
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "a.txt", "b.txt"); }), 55);
  EXPECT_EQ(failureOf([&] { renameFile(rt_, "c.txt", "a.txt"); }), 55);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"A.TXT"});
}

}  // namespace
