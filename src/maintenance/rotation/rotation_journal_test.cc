#include "maintenance/rotation/rotation_journal.h"

#include "gtest/gtest.h"

namespace {

RotationJournal aJournal() {
  const std::string hash(64, 'a');
  RotationJournal journal;
  journal.steps = {{"User.Suc", "USER.TCR", {false, 2049, 11, 300, ""}},
                   {"USER.VLM", "USER.SUC", {true, 2049, 12, 200, hash}},
                   {"score.suc", "SCORE.TCR", {false, 2049, 13, 90, ""}},
                   {"SCORE.VLM", "SCORE.SUC", {true, 2049, 14, 0, hash}}};
  return journal;
}

TEST(RotationJournalTest, ReadsBackWhatItWrites) {
  RotationJournal read;
  ASSERT_TRUE(parseJournal(journalText(aJournal()), &read));
  ASSERT_EQ(read.steps.size(), 4u);
  EXPECT_EQ(journalText(read), journalText(aJournal()));
  EXPECT_EQ(read.steps[0].from, "User.Suc");
  EXPECT_EQ(read.steps[1].file.sha256, std::string(64, 'a'));
  EXPECT_FALSE(read.steps[2].file.isNew);
  EXPECT_EQ(read.steps[2].file.inode, 13u);
}

// A journal cut short by a power loss, or anything that is not one,
// is never taken for one; none of these names a file outside the six.
TEST(RotationJournalTest, RefusesWhatIsDamagedOrCutShort) {
  const std::string whole = journalText(aJournal());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* why;
    std::string text;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"cut before the end line", whole.substr(0, whole.size() - 4)},
      {"cut inside a line", whole.substr(0, 60)},
      {"no line end after the end", whole.substr(0, whole.size() - 1)},
      {"something after the end", whole + "rename\n"},
      {"another header", replaced("journal 1", "journal 2")},
      {"a name outside the rotation", replaced("USER.TCR", "../etc/passwd")},
      {"a path", replaced("USER.VLM", "/tmp/USER.VLM")},
      {"a short hash", replaced(std::string(64, 'a'), "abc")},
      {"a bad number", replaced(" 300", " 3x0")},
      {"a negative number", replaced(" 300", " -300")},
      {"an unknown kind", replaced("original 2049 11", "old 2049 11")},
      {"three renames", replaced("rename score.suc SCORE.TCR original 2049 13 "
                                 "90\n",
                                 "")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    RotationJournal read;
    read.steps.push_back({});
    EXPECT_FALSE(parseJournal(c.text, &read));
    EXPECT_EQ(read.steps.size(), 1u) << "touched on failure";
  }
}

}  // namespace
