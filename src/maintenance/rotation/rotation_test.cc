// The checks around the four renames, in a real directory: the names they
// need before the first, what the journal records of the files, and that
// the live names reach the files the run wrote after the last.
#include "maintenance/rotation/rotation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "maintenance/rotation/rotation_journal.h"
#include "services/files/channels.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

// The failure `f` raised, 0 when none.
template <class F>
FailureCode raisedBy(F&& f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure.code;
  }
  return 0;
}

class RotationTest : public ::testing::Test {
 protected:
  ~RotationTest() override {
    try {
      closeAll(rt_);
    } catch (const Failure&) {
    }
  }

  // The run's new files, written through their channels and named.
  void writeNewFiles(const std::string& users, const std::string& scores) {
    createEmptyFile(rt_, "user.vlm", "user.suc");
    createEmptyFile(rt_, "score.vlm", "score.suc");
    openChannel(rt_, "user.vlm", 2, ChannelMode::appending);
    openChannel(rt_, "score.vlm", 4, ChannelMode::appending);
    writeBytes(rt_, 2, users);
    writeBytes(rt_, 4, scores);
    closeChannels(rt_, {2, 4});
    linkNewFile(rt_, "user.vlm");
    linkNewFile(rt_, "score.vlm");
  }

  ScopedTempDir dir_;
  FakePlatform fake_;
  Runtime rt_{fake_.platform};
};

// Every name the renames need is looked at before the first: a file missing
// is 53, a live name held twice in different case or a backup's name taken
// is 58, and nothing is renamed.
TEST_F(RotationTest, NamesInTheWayAreFoundBeforeTheFirstRename) {
  struct Case {
    std::vector<std::string> files;
    FailureCode failure;
  };
  const Case kCases[] = {
      {{"user.suc", "score.suc"}, 0},
      {{"USER.SUC", "Score.Suc"}, 0},
      {{"score.suc"}, 53},
      {{"user.suc"}, 53},
      {{"user.suc", "USER.SUC", "score.suc"}, 58},
      {{"user.suc", "score.suc", "SCORE.suc"}, 58},
      {{"user.suc", "score.suc", "user.tcr"}, 58},
      {{"user.suc", "score.suc", "SCORE.TCR"}, 58},
  };
  for (const Case& c : kCases) {
    ScopedTempDir dir;
    std::string trace;
    for (const std::string& name : c.files) {
      dir.write(name, name);
      trace += name + " ";
    }
    SCOPED_TRACE(trace);
    FakePlatform fake;
    Runtime rt(fake.platform);
    auto before = dir.snapshot();
    EXPECT_EQ(raisedBy([&] { checkRotationNames(rt); }), c.failure);
    EXPECT_EQ(dir.snapshot(), before);
  }
}

// The journal names each move in the order the renames make them, the
// originals by their entries, the new files by size and digest.
TEST_F(RotationTest, TheJournalRecordsEachMoveInOrder) {
  dir_.write("user.suc", "old users\r\n");
  dir_.write("score.suc", "old scores\r\n");
  writeNewFiles("new users\r\n", "new score lines\r\n");
  RotationJournal journal = journalOfRotation(rt_);
  ASSERT_EQ(journal.steps.size(), 4u);
  const char* kMoves[][2] = {{"user.suc", "USER.TCR"},
                             {"USER.VLM", "USER.SUC"},
                             {"score.suc", "SCORE.TCR"},
                             {"SCORE.VLM", "SCORE.SUC"}};
  const std::uint64_t kSizes[] = {11, 11, 12, 17};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(journal.steps[i].from, kMoves[i][0]);
    EXPECT_EQ(journal.steps[i].to, kMoves[i][1]);
    EXPECT_EQ(journal.steps[i].file.isNew, i % 2 == 1);
    EXPECT_EQ(journal.steps[i].file.size, kSizes[i]);
    EXPECT_EQ(journal.steps[i].file.sha256.empty(), i % 2 == 0);
  }
}

// After the renames each name must reach the file the journal moved there:
// a file another account put under a live or backup name meanwhile is 75.
TEST_F(RotationTest, AFileSwappedDuringTheRenamesIsFound) {
  struct Case {
    const char* swapped;  ///< the name replaced after the renames, or none
    FailureCode failure;
  };
  const Case kCases[] = {
      {nullptr, 0}, {"USER.SUC", 75}, {"SCORE.TCR", 75}, {"SCORE.SUC", 75}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.swapped == nullptr ? "none" : c.swapped);
    ScopedTempDir dir;
    FakePlatform fake;
    Runtime rt(fake.platform);
    dir.write("user.suc", "old users\r\n");
    dir.write("score.suc", "old scores\r\n");
    createEmptyFile(rt, "user.vlm", "user.suc");
    createEmptyFile(rt, "score.vlm", "score.suc");
    openChannel(rt, "user.vlm", 2, ChannelMode::appending);
    openChannel(rt, "score.vlm", 4, ChannelMode::appending);
    writeBytes(rt, 2, "new users\r\n");
    closeChannels(rt, {2, 4});
    linkNewFile(rt, "user.vlm");
    linkNewFile(rt, "score.vlm");
    RotationJournal journal = journalOfRotation(rt);
    renameFile(rt, "user.suc", "user.tcr");
    renameFile(rt, "user.vlm", "user.suc");
    renameFile(rt, "score.suc", "score.tcr");
    renameFile(rt, "score.vlm", "score.suc");
    if (c.swapped != nullptr) {
      // The same bytes in another file, put in place at once, as a writer
      // of the directory would.
      dir.write("swap.tmp", dir.read(c.swapped));
      ASSERT_EQ(std::rename((dir.path() + "/swap.tmp").c_str(),
                            (dir.path() + "/" + c.swapped).c_str()),
                0);
    }
    EXPECT_EQ(raisedBy([&] { checkRotatedFiles(rt, journal); }), c.failure);
    releaseNewFiles(rt);
  }
}

}  // namespace
