#include "maintenance/archive/run_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "gtest/gtest.h"
#include "maintenance/archive/compress_backups.h"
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
  // The folder `name` of `archive`, held as the run holds its own.
  HeldFolder hold(const ArchiveFolder& archive, const std::string& name) {
    int fd = rt.platform.files.openFolderAt(archive.top.handle(), name, false);
    FileInfo info;
    EXPECT_EQ(rt.platform.files.info(fd, &info), 0);
    return HeldFolder(rt.platform.files, fd, archive.directory + "/" + name,
                      name, info);
  }

  ScopedTempDir dir;
  FakePlatform fake;
  Runtime rt;
};

// The folders of the days before the two most recent go, regular files
// and all; a day's reruns count as one day; what is not the archive's own,
// a link above all, is never followed or removed.
TEST_F(RunArchiveTest, KeepRemovesOnlyTheFoldersOfItsOwnOfOlderDays) {
  for (const char* name : {"2026-10-01", "2026-11-01", "2026-11-01-2",
                           "2026-11-01-10", "2026-12-01", "notes"}) {
    folder(std::string("a/") + name);
    dir.write(std::string("a/") + name + "/USER.TCR", "x");
  }
  folder("elsewhere");
  dir.write("elsewhere/precious", "y");
  ASSERT_EQ(::symlink("../elsewhere", (dir.path() + "/a/2026-01-01").c_str()),
            0);
  dir.write("a/2025-01-01", "a file, not a folder");
  // A folder with more than files in it is left, and said.
  folder("a/2026-09-01/inner");

  ArchiveFolder archive = openArchive(rt, "a", false);
  pruneArchive(rt, archive, 2, hold(archive, "2026-12-01"),
               std::chrono::year{2026} / 12 / 1);

  EXPECT_EQ(dir.names("a"),
            (std::vector<std::string>{"2025-01-01", "2026-01-01", "2026-09-01",
                                      "2026-11-01", "2026-11-01-10",
                                      "2026-11-01-2", "2026-12-01", "notes"}));
  EXPECT_EQ(dir.read("elsewhere/precious"), "y");
  EXPECT_EQ(rt.record.notes,
            "velmora-maint: --keep 2: left a/2026-09-01 in place: inner in it "
            "is not a regular file\n");
}

// A folder dated after today never counts and is never removed: a clock
// set back, or folders planted to outlast every real month.
TEST_F(RunArchiveTest, KeepLeavesFoldersDatedAfterTodayAndSaysSo) {
  // A name whose digits make no real day sorts by them all the same.
  for (const char* name :
       {"2019-12-01", "2020-01-01", "2020-13-01", "2026-11-01", "9999-12-31"}) {
    folder(std::string("a/") + name);
  }
  ArchiveFolder archive = openArchive(rt, "a", false);
  pruneArchive(rt, archive, 1, hold(archive, "2020-01-01"),
               std::chrono::year{2020} / 1 / 1);
  EXPECT_EQ(dir.names("a"),
            (std::vector<std::string>{"2020-01-01", "2020-13-01", "2026-11-01",
                                      "9999-12-31"}));
  EXPECT_EQ(rt.record.notes,
            "velmora-maint: --keep 1: left a/2020-13-01 alone: it is dated "
            "after today, so it does not count\n"
            "velmora-maint: --keep 1: left a/2026-11-01 alone: it is dated "
            "after today, so it does not count\n"
            "velmora-maint: --keep 1: left a/9999-12-31 alone: it is dated "
            "after today, so it does not count\n");
}

// This run's folder stays whatever its name says now.
TEST_F(RunArchiveTest, KeepNeverRemovesThisRunsFolder) {
  for (const char* name : {"2020-01-01", "2026-11-01", "2026-12-01"}) {
    folder(std::string("a/") + name);
  }
  ArchiveFolder archive = openArchive(rt, "a", false);
  pruneArchive(rt, archive, 1, hold(archive, "2020-01-01"),
               std::chrono::year{2026} / 12 / 1);
  EXPECT_EQ(dir.names("a"),
            (std::vector<std::string>{"2020-01-01", "2026-12-01"}));
}

TEST_F(RunArchiveTest, CompressedBackupsReadBackWithTheBackupsModes) {
  folder("a/d");
  std::string users;
  for (int i = 0; i < 200000; ++i) {
    users += "user" + std::to_string(i * 7919 % 100003) + "\r\n";
  }
  dir.write("a/d/USER.TCR", users);
  dir.write("a/d/SCORE.TCR", "");
  ASSERT_EQ(::chmod((dir.path() + "/a/d/USER.TCR").c_str(), 0640), 0);

  ArchiveFolder archive = openArchive(rt, "a", false);
  HeldFolder held = hold(archive, "d");
  std::vector<MovedBackup> backups;
  for (const char* name : {"SCORE.TCR", "USER.TCR"}) {
    MovedBackup backup{name, {}};
    ASSERT_EQ(rt.platform.files.infoAt(held.handle(), name, &backup.identity),
              0);
    backups.push_back(backup);
  }
  compressBackups(rt, archive, held, backups);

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

// What compress reads must be the backup moved there: a link (to
// /dev/zero, say), a FIFO or another file under its name is refused at
// once, and nothing is removed.
TEST_F(RunArchiveTest, CompressReadsOnlyTheRegularFileMovedThere) {
  folder("a/d");
  dir.write("a/d/USER.TCR", "users\r\n");
  ArchiveFolder archive = openArchive(rt, "a", false);
  HeldFolder held = hold(archive, "d");
  MovedBackup backup{"USER.TCR", {}};
  ASSERT_EQ(
      rt.platform.files.infoAt(held.handle(), "USER.TCR", &backup.identity), 0);
  const std::string path = dir.path() + "/a/d/USER.TCR";
  std::filesystem::rename(path, dir.path() + "/a/kept");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case kCases[] = {
      {"a link to /dev/zero",
       [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"another file", [&] { dir.write("a/d/USER.TCR", "users\r\n"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_EQ(failureOf([&] { compressBackups(rt, archive, held, {backup}); }),
              75);
    EXPECT_EQ(dir.names("a/d"), std::vector<std::string>{"USER.TCR"});
    std::filesystem::remove(path);
  }
}

// A compressor whose member for the second block is spoiled by `spoil`
// (its own member, and the first block's): the check of each block as it
// is made must refuse the copy before a byte of it is written.
class SpoilingCompressor final : public GzipBlockCompressor {
 public:
  using Spoil =
      std::function<void(std::string& member, const std::string& first)>;
  explicit SpoilingCompressor(Spoil spoil) : spoil_(std::move(spoil)) {}
  int compress(std::string_view bytes, std::string* member) override {
    int status = real_->compress(bytes, member);
    if (bytes.substr(0, 4) == "2nd ") {
      spoil_(*member, first_);
    } else if (bytes.substr(0, 4) == "1st ") {
      first_ = *member;
    }
    return status;
  }

 private:
  std::unique_ptr<GzipBlockCompressor> real_ = newGzipBlockCompressor();
  Spoil spoil_;
  std::string first_;
};

TEST_F(RunArchiveTest, ABlockThatDoesNotRestoreToItsBytesLeavesTheBackup) {
  // Three blocks of 1 MiB, each marked at its start.
  std::string users;
  for (const char* mark : {"1st ", "2nd ", "3rd "}) {
    std::string block = mark + std::string((1 << 20) - 4, 'u');
    for (std::size_t i = 64; i < block.size(); i += 64) {
      block[i] = static_cast<char>('a' + i / 64 % 26);
    }
    users += block;
  }
  struct Case {
    const char* what;
    SpoilingCompressor::Spoil spoil;
  };
  const Case kCases[] = {
      {"a byte changed",
       [](std::string& m, const std::string&) { m[m.size() / 2] ^= 0x20; }},
      {"the trailer's length changed",
       [](std::string& m, const std::string&) { m[m.size() - 1] ^= 0x01; }},
      {"cut short", [](std::string& m, const std::string&) { m.resize(30); }},
      {"nothing made", [](std::string& m, const std::string&) { m.clear(); }},
      // Whole gzip data, but of other bytes.
      {"the first block's member",
       [](std::string& m, const std::string& first) { m = first; }},
      {"a second member after it",
       [](std::string& m, const std::string&) { m += m; }},
  };
  for (const Case& c : kCases) {
    for (std::size_t cores : {std::size_t{1}, std::size_t{4}}) {
      SCOPED_TRACE(std::string(c.what) + ", cores " + std::to_string(cores));
      std::filesystem::remove_all(dir.path() + "/a");
      folder("a/d");
      dir.write("a/d/USER.TCR", users);
      fake.platform.cores = cores;
      ArchiveFolder archive = openArchive(rt, "a", false);
      HeldFolder held = hold(archive, "d");
      MovedBackup backup{"USER.TCR", {}};
      ASSERT_EQ(
          rt.platform.files.infoAt(held.handle(), "USER.TCR", &backup.identity),
          0);
      EXPECT_EQ(failureOf([&] {
                  compressBackups(rt, archive, held, {backup}, [&] {
                    return std::make_unique<SpoilingCompressor>(c.spoil);
                  });
                }),
                75);
      EXPECT_EQ(rt.diagnostic,
                "--compress: the compressed copy of a/d/USER.TCR did not read "
                "back the same; the backup is left as it was");
      EXPECT_EQ(dir.names("a/d"), std::vector<std::string>{"USER.TCR"});
      EXPECT_EQ(dir.read("a/d/USER.TCR"), users);
    }
  }
}

// A kill while the record is written leaves NAME.new: the next run takes
// it away in a folder of its own, and names it in another's.
TEST_F(RunArchiveTest, PartialFilesOfAKilledRunAreRemovedInTheRunsOwnFolders) {
  folder("a/2027-01-01");
  folder("a/notes");
  for (const char* name :
       {"SCORE.TCR.gz.new", "report.txt.new", "USER.TCR", "mine.new"}) {
    dir.write(std::string("a/2027-01-01/") + name, "x");
    dir.write(std::string("a/notes/") + name, "x");
  }
  ArchiveFolder archive = openArchive(rt, "a", false);
  removeLeftPartials(rt, archive);
  EXPECT_EQ(dir.names("a/2027-01-01"),
            (std::vector<std::string>{"USER.TCR", "mine.new"}));
  EXPECT_EQ(dir.names("a/notes").size(), 4u) << "not a folder of the archive";
  EXPECT_EQ(rt.record.notes, "");
}

// Members one after another are one stream, as gzip and zcat read them;
// the platform's restorer reads every one of them, an empty one too.
TEST(GzipTest, MembersOneAfterAnotherRestoreToAllTheirBytes) {
  std::unique_ptr<GzipBlockCompressor> blocks = newGzipBlockCompressor();
  std::string packed;
  std::string whole;
  for (const char* bytes : {"first,1\r\n", "", "second,2\r\n"}) {
    std::string member;
    ASSERT_EQ(blocks->compress(bytes, &member), 0);
    EXPECT_EQ(gzipMemberHolds(member, bytes), 1) << bytes;
    packed += member;
    whole += bytes;
  }
  std::string out;
  EXPECT_EQ(newGzipRestorer()->pass(packed.data(), packed.size(), true, &out),
            0);
  EXPECT_EQ(out, whole);
  // Fed a byte at a time, the members' boundaries fall anywhere.
  std::unique_ptr<GzipStream> gunzip = newGzipRestorer();
  out.clear();
  for (std::size_t i = 0; i < packed.size(); ++i) {
    ASSERT_EQ(gunzip->pass(&packed[i], 1, i + 1 == packed.size(), &out), 0)
        << i;
  }
  EXPECT_EQ(out, whole);
  out.clear();
  std::string cut = packed.substr(0, packed.size() - 1);
  EXPECT_LT(newGzipRestorer()->pass(cut.data(), cut.size(), true, &out), 0)
      << "the last member cut short";
}

TEST(GzipTest, DamagedOrCutDataIsRefused) {
  std::string packed;
  ASSERT_EQ(newGzipCompressor()->pass("hello, archive", 14, true, &packed), 0);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = packed;
  flipped[flipped.size() / 2] =
      static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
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
