/*
 * Checks how archive folders are named, pruned and compressed, and that the gzip restorer refuses
 * bad data. The fixture's tests lay out real files in a temporary folder, call the pruning or
 * compressing function through a runtime on the fake platform, then compare the names, bytes and
 * modes left on disk. The name and gzip tests need no fixture and walk tables of cases.
 */
#include "maintenance/run_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "gtest/gtest.h"
#include "platform/gzip.h"
#include "services/runtime/program.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"

namespace {

TEST(DatedFolderNameTest, OnlyTheArchivesOwnPatternInTheOrderMade) {
  struct Case {
    const char* name;
    const char* key;  ///< null: not a dated folder
  };
  // The attempt is padded to three digits so that keys sort as text in the order made: 002 comes
  // before 010, while a bare 10 would come before 2.
  const Case kCases[] = {
      {"2027-01-05", "2027-01-05001"},
      {"2027-01-05-2", "2027-01-05002"},
      {"2027-01-05-10", "2027-01-05010"},
      {"2027-01-05-999", "2027-01-05999"},
      {"2027-01-05-1", nullptr},  // the first has no number
      {"2027-01-05-0", nullptr},
      {"2027-01-05-02", nullptr},
      {"2027-01-05-1000", nullptr},
      {"2027-01-05-", nullptr},
      {"2027-01-05x", nullptr},
      {"2027-1-05", nullptr},
      {"keep-me", nullptr},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string key;
    EXPECT_EQ(isDatedFolderName(c.name, &key), c.key != nullptr);
    if (c.key != nullptr) {
      EXPECT_EQ(key, c.key);
    }
  }
}

class RunArchiveTest : public testing::Test {
 protected:
  RunArchiveTest() : rt(fake.platform) { startServices(rt, {}); }
  void folder(const std::string& path) {
    std::filesystem::create_directories(dir.path() + "/" + path);
  }

  ScopedTempDir dir;
  // Must stay above rt: members are built in order of declaration, and rt takes fake.platform.
  FakePlatform fake;
  Runtime rt;
};

// The oldest folders of the archive's pattern go, regular files and all;
// what is not its own, a link above all, is never followed or removed.
TEST_F(RunArchiveTest, KeepRemovesOnlyTheOldestFoldersOfItsOwn) {
  for (const char* name : {"2026-10-01", "2026-11-01", "2026-11-01-2",
                           "2026-11-01-10", "2026-12-01", "notes"}) {
    folder(std::string("a/") + name);
    dir.write(std::string("a/") + name + "/USER.TCR", "x");
  }
  folder("elsewhere");
  dir.write("elsewhere/precious", "y");
  // The link's name fits the pattern and would be among the oldest, so only its kind keeps it from
  // being pruned. Its target is relative to a/, where the link lies.
  ASSERT_EQ(::symlink("../elsewhere", (dir.path() + "/a/2026-01-01").c_str()),
            0);
  dir.write("a/2025-01-01", "a file, not a folder");
  // A folder with more than files in it is left, and said.
  folder("a/2026-09-01/inner");

  // Six real folders fit the pattern, so keeping 2 marks the four oldest: 2026-09-01, 2026-10-01,
  // 2026-11-01 and 2026-11-01-2. The first holds a folder and is passed over, with no newer one
  // removed in its stead, so three dated folders remain.
  pruneArchive(rt, "a", 2, "2026-11-01-10");

  EXPECT_EQ(dir.names("a"),
            (std::vector<std::string>{"2025-01-01", "2026-01-01", "2026-09-01",
                                      "2026-11-01-10", "2026-12-01", "notes"}));
  EXPECT_EQ(dir.read("elsewhere/precious"), "y");
  EXPECT_EQ(rt.record.notes,
            "velmora-maint: --keep 2: left a/2026-09-01 in place: inner in it "
            "is not a regular file\n");
}

// This run's folder stays whatever the clock said of the others.
TEST_F(RunArchiveTest, KeepNeverRemovesThisRunsFolder) {
  for (const char* name : {"2020-01-01", "2026-11-01", "2026-12-01"}) {
    folder(std::string("a/") + name);
  }
  // The newest folder sorts under the key "~", after any digit, so the oldest date here outlasts
  // both later ones.
  pruneArchive(rt, "a", 1, "2020-01-01");
  EXPECT_EQ(dir.names("a"), std::vector<std::string>{"2020-01-01"});
}

TEST_F(RunArchiveTest, CompressedBackupsReadBackWithTheBackupsModes) {
  folder("a/d");
  std::string users;
  // About 2 MB of lines, more than one 1 MiB piece, so compressing and comparing both cross piece
  // borders.
  for (int i = 0; i < 200000; ++i) {
    users += "user" + std::to_string(i * 7919 % 100003) + "\r\n";
  }
  dir.write("a/d/USER.TCR", users);
  // An empty backup still gets one final pass, which yields a valid gzip file of no bytes.
  dir.write("a/d/SCORE.TCR", "");
  ASSERT_EQ(::chmod((dir.path() + "/a/d/USER.TCR").c_str(), 0640), 0);

  compressBackups(rt, "a/d", {"SCORE.TCR", "USER.TCR"});

  EXPECT_EQ(dir.names("a/d"),
            (std::vector<std::string>{"SCORE.TCR.gz", "USER.TCR.gz"}));
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"USER.TCR.gz", users},
        {"SCORE.TCR.gz", ""}}) {
    SCOPED_TRACE(name);
    std::string packed = dir.read("a/d/" + name);
    std::string out;
    EXPECT_EQ(newGzipRestorer()->pass(packed.data(), packed.size(), true, &out),
              0);
    EXPECT_EQ(out, bytes);
  }
  struct stat st;
  ASSERT_EQ(::stat((dir.path() + "/a/d/USER.TCR.gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(GzipTest, DamagedOrCutDataIsRefused) {
  std::string packed;
  ASSERT_EQ(newGzipCompressor()->pass("hello, archive", 14, true, &packed), 0);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = packed;
  // XOR with a nonzero value is sure to change the byte.
  flipped[flipped.size() / 2] =
      static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  // Cutting three bytes shortens only the eight-byte gzip trailer, so the restorer must notice a
  // missing end even when all the data came out.
  const Case kCases[] = {
      {"cut short", packed.substr(0, packed.size() - 3)},
      {"a byte changed", flipped},
      {"no gzip at all", "plain text"},
      {"more after the end", packed + "x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_LT(
        newGzipRestorer()->pass(c.bytes.data(), c.bytes.size(), true, &out), 0);
  }
}

}  // namespace
