// The files of the run's record with the real binary: the owner and mode of
// the user file's backup, a record far beyond its buffer written whole, and
// a full disk under its temporary files.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/tmpfs_mount.h"
#include "tests/support/archive_kit.h"
#include "tests/support/e2e.h"

namespace {

// The records name the users as the user file does: they get the owner,
// group and mode of its backup beside them, as the compressed backups do,
// whatever the umask; the score file's do not count.
TEST(RecordE2eTest, TheRecordsGetTheOwnerAndModeOfTheUserFilesBackup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files to nobody";
  }
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNoGroup = 65534;
  struct Case {
    const char* what;
    bool asNobody;
    uid_t owner;  ///< of user.suc; its group goes with it
    mode_t mode;
    bool compress;
  };
  const Case kCases[] = {
      {"root, nobody's 0640", false, kNobody, 0640, false},
      {"root, nobody's 0640, compressed", false, kNobody, 0640, true},
      {"root, root's 0604", false, 0, 0604, false},
      {"nobody, its own 0660", true, kNobody, 0660, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    writeMonth(dir);
    dir.write("spare.txt", "bob\n");
    gid_t group = c.owner == kNobody ? kNoGroup : 0;
    ASSERT_EQ(::chown((dir.path() + "/user.suc").c_str(), c.owner, group), 0);
    ASSERT_EQ(::chmod((dir.path() + "/user.suc").c_str(), c.mode), 0);
    // Another owner and mode for the score file, which nobody must read.
    ASSERT_EQ(::chown((dir.path() + "/score.suc").c_str(),
                      c.asNobody ? kNobody : 0, 0),
              0);
    ASSERT_EQ(::chmod((dir.path() + "/score.suc").c_str(), 0600), 0);
    if (c.asNobody) {
      ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    }
    std::vector<std::string> arguments = {"--archive", "arch", "--spare",
                                          "spare.txt"};
    if (c.compress) {
      arguments.push_back("--compress");
    }

    RunResult run = finishRun(startRun(dir.path(), arguments, {}, [&c] {
      ::umask(077);
      return !c.asNobody || (setgid(kNoGroup) == 0 && setuid(kNobody) == 0);
    }));

    if (run.status == 127) {
      GTEST_SKIP() << "cannot run the binary here as nobody";
    }
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string dated = dir.path() + "/arch/" + todayFolderName() + "/";
    struct stat backup;
    ASSERT_EQ(
        ::stat((dated + (c.compress ? "USER.TCR.gz" : "USER.TCR")).c_str(),
               &backup),
        0);
    EXPECT_EQ(backup.st_uid, c.owner);
    EXPECT_EQ(backup.st_mode & 07777, c.mode);
    for (const char* name : {"dropped.csv", "spared.csv", "report.txt"}) {
      SCOPED_TRACE(name);
      struct stat st;
      ASSERT_EQ(::stat((dated + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_gid, group);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
  }
}

// A month of many users, far more than the record keeps in memory: a
// third old and spared, a third old and dropped (every fifth with a comma
// in its name), a third recent.
struct LargeMonth {
  std::string users;
  std::string spare;
  std::string dropped = "name,record date,line,reason\r\n";
  std::string spared = "name,record date,line\r\n";
};
LargeMonth largeMonth(int count) {
  LargeMonth month;
  for (int i = 0; i < count; ++i) {
    std::string name = "User" + std::to_string(i);
    std::string date = i % 3 == 2 ? recent() : old();
    std::string line = std::to_string(15 * i + 1);
    if (i % 3 == 1 && i % 5 == 0) {
      name += ", Jr";
      month.users += userRecord("\"" + name + "\"", "k", date);
      month.dropped +=
          "\"" + name + "\"," + date + "," + line + ",month rule\r\n";
    } else {
      month.users += userRecord(name, "k", date);
    }
    if (i % 3 == 0) {
      month.spare += name + "\n";
      month.spared += name + "," + date + "," + line + "\r\n";
    } else if (i % 3 == 1 && i % 5 != 0) {
      month.dropped += name + "," + date + "," + line + ",month rule\r\n";
    }
  }
  return month;
}

// The rows and the report go to temporary files once they outgrow a
// small buffer; the archive gets them whole all the same.
TEST(RecordE2eTest, ARecordFarBeyondItsBufferIsWrittenWhole) {
  TestDirectory dir;
  LargeMonth month = largeMonth(120000);
  ASSERT_GT(month.dropped.size(), std::size_t{1} << 20);
  ASSERT_GT(month.spared.size(), std::size_t{1} << 20);
  dir.write("user.suc", month.users);
  dir.write("score.suc", "k,1\r\n");
  dir.write("spare.txt", month.spare);

  RunResult run = dir.run({"--archive", "arch", "--spare", "spare.txt"});

  ASSERT_EQ(run.status, 0) << run.errors;
  Files record = filesIn(dir.path() + "/arch/" + todayFolderName());
  EXPECT_EQ(record["USER.TCR"], month.users);
  EXPECT_TRUE(record["dropped.csv"] == month.dropped)
      << record["dropped.csv"].size() << " bytes, " << month.dropped.size()
      << " expected";
  EXPECT_TRUE(record["spared.csv"] == month.spared)
      << record["spared.csv"].size() << " bytes, " << month.spared.size()
      << " expected";
  std::string report;
  for (const std::string& line : reportLines(run.output)) {
    report += line + "\r\n";
  }
  ASSERT_GT(report.size(), std::size_t{1} << 20);
  EXPECT_TRUE(record["report.txt"] == report)
      << record["report.txt"].size() << " bytes, " << report.size()
      << " expected";
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"SCORE.SUC", "USER.SUC",
                                                   "arch", "spare.txt"}))
      << "no temporary file left";
}

// A full disk under those temporary files strikes during the record loop,
// before anything is renamed: 61, saying where, and nothing left there.
TEST(RecordE2eTest, AFullDiskUnderTheRecordsTemporaryFilesIs61) {
  TestDirectory dir;
  LargeMonth month = largeMonth(120000);
  dir.write("user.suc", month.users);
  dir.write("score.suc", "k,1\r\n");
  const std::string place = dir.path() + "/spill";
  ASSERT_TRUE(std::filesystem::create_directory(place));
  TmpfsMount disk(place, std::size_t{256} << 10);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  std::size_t room = disk.freeBytes();

  RunResult run = dir.run({"--archive", "arch", "--temp-dir", place});

  EXPECT_EQ(run.status, 61) << run.errors;
  EXPECT_EQ(failureLine(run.output), "Disk full");
  EXPECT_EQ(errorLines(run.errors).at(0),
            "velmora-maint: cannot write a temporary file in " + place +
                ": No space left on device; make room there (or give "
                "--temp-dir a place with room) and run again");
  EXPECT_EQ(dir.read("user.suc"), month.users);
  EXPECT_EQ(dir.read("score.suc"), "k,1\r\n");
  EXPECT_FALSE(dir.exists("USER.TCR")) << "nothing renamed";
  EXPECT_FALSE(dir.exists("arch")) << "nothing archived";
  EXPECT_TRUE(namesIn(place).empty()) << "no temporary file left";
  EXPECT_EQ(disk.freeBytes(), room);
}

}  // namespace
