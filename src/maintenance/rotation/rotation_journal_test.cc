/*
 * Checks that journal text reads back as it was written and that damaged or foreign text is
 * refused, for a plain rotation and for a replacement with its folder. Each refusal case starts
 * from a valid text and changes one thing, so that a single rule is at stake. No files are
 * involved: the journals are built in memory and go through journalText and parseJournal alone.
 */
#include "maintenance/rotation/rotation_journal.h"

#include "gtest/gtest.h"

namespace {

// A rotation's journal with originals in mixed letter case, as a directory may hold them, and an
// empty new score file, since size 0 is valid.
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
  // Comparing the texts covers every field that is written, so the checks below only need to
  // sample a few.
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
  // Changes the first occurrence only. `from` must be in the text, or std::string::replace throws
  // and the test fails instead of passing on an unchanged text.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* why;
    std::string text;
  };
  // The end line is 4 bytes with its line end, so cutting 4 leaves whole lines only. The header
  // takes 33 bytes, so a cut at 60 falls in the first rename, after "or" of "original". With three
  // renames each line is still valid, and only the count gives the text away.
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
    // One step is put in beforehand, so that a parser that cleared or filled the journal before
    // failing would show in the size.
    read.steps.push_back({});
    EXPECT_FALSE(parseJournal(c.text, &read));
    EXPECT_EQ(read.steps.size(), 1u) << "touched on failure";
  }
}

// A replacement's journal: the originals move into a folder of the archive
// whose path may hold any byte, and its record is put in place last.
RotationJournal aReplacement() {
  RotationJournal journal = aJournal();
  journal.replacement = true;
  // The path holds a space, a '%' and a line end, the bytes that would break the line format: it
  // is written as /srv/velmora%20archive/%25x%0a.
  journal.folder = {"/srv/velmora archive/%x\n", "2027-03-05-restore", 2049,
                    99};
  journal.steps[0].from = "user.suc";
  journal.steps[2].from = "SCORE.SUC";
  journal.steps[0].intoFolder = true;
  journal.steps[2].intoFolder = true;
  journal.placed = {"restored.csv"};
  return journal;
}

TEST(RotationJournalTest, AReplacementReadsBackWithItsFolder) {
  const std::string text = journalText(aReplacement());
  // The first line end is also the one right before "folder", so the folder line directly follows
  // the header.
  EXPECT_EQ(text.find('\n'), text.find("\nfolder ")) << text;
  EXPECT_EQ(text.find(" archive"), std::string::npos) << "a space unescaped";
  RotationJournal read;
  ASSERT_TRUE(parseJournal(text, &read));
  EXPECT_TRUE(read.replacement);
  EXPECT_EQ(read.folder.archive, "/srv/velmora archive/%x\n");
  EXPECT_EQ(read.folder.name, "2027-03-05-restore");
  EXPECT_EQ(read.folder.inode, 99u);
  EXPECT_TRUE(read.steps[0].intoFolder);
  EXPECT_FALSE(read.steps[1].intoFolder);
  EXPECT_EQ(read.placed, std::vector<std::string>{"restored.csv"});
  EXPECT_EQ(journalText(read), text);
  RotationJournal rotation;
  ASSERT_TRUE(parseJournal(journalText(aJournal()), &rotation));
  EXPECT_FALSE(rotation.replacement) << "a rotation's journal is read as one";
}

// Nothing a replacement's journal says may reach a file outside the data
// directory's six names and the one folder of the archive.
TEST(RotationJournalTest, RefusesAReplacementThatIsNotOne) {
  const std::string whole = journalText(aReplacement());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* why;
    std::string text;
  };
  // Most of these lines are well formed by themselves and fail by their place or their pairing.
  // SCORE.TCR is a name of the rotation, yet not the backup of user.suc; the second folder line
  // could be parsed, but one was read already.
  const Case kCases[] = {
      {"a folder that climbs out", replaced("2027-03-05-restore", "..")},
      {"a folder with a slash", replaced("2027-03-05-restore", "a/b")},
      {"a folder escaped into a slash",
       replaced("2027-03-05-restore", "a%2fb")},
      {"a bad escape", replaced("2027-03-05-restore", "a%zz")},
      {"a move in a rotation's journal", journalText([] {
         // Built from the structure, as a rotation has no folder line: the text then holds a move
         // with no folder to move into.
         RotationJournal journal = aJournal();
         journal.steps[0].intoFolder = true;
         return journal;
       }())},
      {"a new file moved", replaced("rename USER.VLM", "move USER.VLM")},
      {"an original renamed", replaced("move user.suc", "rename user.suc")},
      {"a backup under another name", replaced("USER.TCR", "SCORE.TCR")},
      {"another file put in place",
       replaced("place restored.csv", "place USER.SUC")},
      {"a second folder",
       replaced("move user.suc", "folder 1 2 x y\nmove user.suc")},
      {"a rename after the placing",
       replaced("place restored.csv\n",
                "place restored.csv\nrename USER.VLM USER.SUC new 1 2 3 " +
                    std::string(64, 'a') + "\n")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    RotationJournal read;
    EXPECT_FALSE(parseJournal(c.text, &read)) << c.text;
  }
}

}  // namespace
