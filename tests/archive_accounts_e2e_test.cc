// The archive where another account plants: folders dated after today, a
// linked archive, and a umask that must not open the backups to it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/archive_accounts_kit.h"
#include "tests/support/archive_kit.h"
#include "tests/support/e2e.h"

namespace {

using namespace archive_accounts;

// A sticky archive where another account makes folders dated after today,
// which would outlast every real month: they never count, are never
// removed, and each is named; a folder of another account is left too.
TEST(PlantedFoldersE2eTest, FoldersDatedAfterTodayNeverCount) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to plant as nobody";
  }
  TestDirectory dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string arch = dir.path() + "/arch";
  ASSERT_EQ(mkdir(arch.c_str(), 0700), 0);
  ASSERT_EQ(chmod(arch.c_str(), 01777), 0);
  for (int month : {-1, -2, -3}) {
    std::string folder = arch + "/" + monthFolder(month);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(
        writeFile(folder + "/USER.TCR", "month " + std::to_string(month)));
  }
  ASSERT_TRUE(asNobody([&] {
    for (const char* name : {"9999-12-30", "9999-12-31", "2001-01-01"}) {
      if (mkdir((arch + "/" + name).c_str(), 0755) != 0) {
        return false;
      }
    }
    return true;
  }));
  writeMonth(dir, 0, nullptr);

  RunResult run = dir.run({"--archive", "arch", "--keep", "3"});

  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string today = todayFolderName();
  std::vector<std::string> left = dir.names("arch");
  std::vector<std::string> expected = {"2001-01-01",    monthFolder(-2),
                                       monthFolder(-1), today,
                                       "9999-12-30",    "9999-12-31"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected) << "the three newest days kept, the planted left";
  std::vector<std::string> lines = errorLines(run.errors);
  ASSERT_EQ(lines.size(), 4u) << run.errors;
  EXPECT_EQ(lines[0],
            "velmora-maint: --keep 3: left arch/2001-01-01 in place: it "
            "belongs to another account (user 65534)");
  EXPECT_EQ(lines[1],
            "velmora-maint: --keep 3: left arch/9999-12-30 alone: it is dated "
            "after today, so it does not count");
  EXPECT_EQ(lines[2],
            "velmora-maint: --keep 3: left arch/9999-12-31 alone: it is dated "
            "after today, so it does not count");
}

// A sticky data directory where another account links the archive's name
// to a folder of root's: the link is never followed, with or without a
// trailing slash, and nothing moves; a link of root's own is followed.
TEST(LinkedArchiveE2eTest, ALinkOfAnotherAccountIsNeverFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to plant as nobody";
  }
  struct Case {
    const char* given;
    bool byNobody;
    int status;
  };
  const Case kCases[] = {
      {"arch/", true, 75},
      {"arch", true, 75},
      {"arch", false, 0},  // root's own link, to a folder of its own
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.given) +
                 (c.byNobody ? " by nobody" : " by root"));
    TestDirectory top;
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    const std::string victim = top.path() + "/victim";
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((victim + "/2025-01-01").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(victim + "/2025-01-01/ledger.dat", "ledger\n"));
    const std::string data = top.path() + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(chmod(data.c_str(), 01777), 0);
    ASSERT_TRUE(writeFile(
        data + "/user.suc",
        userRecord("Anna", "ann", recent()) + userRecord("Bob", "bob", old())));
    ASSERT_TRUE(writeFile(data + "/score.suc", "ann,1\r\nbob,2\r\n"));
    ASSERT_TRUE(writeFile(data + "/USER.TCR", "last month's users\r\n"));
    const std::string link = data + "/arch";
    if (c.byNobody) {
      ASSERT_TRUE(
          asNobody([&] { return symlink("../victim", link.c_str()) == 0; }));
    } else {
      ASSERT_EQ(mkdir((top.path() + "/mine").c_str(), 0700), 0);
      ASSERT_EQ(symlink("../mine", link.c_str()), 0);
    }
    std::vector<std::string> before = top.names("data");

    const std::string made = changeDayFolderName(data + "/USER.TCR");
    RunResult run =
        finishRun(startRun(data, {"--archive", c.given, "--keep", "1"}));

    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_EQ(slurp(victim + "/2025-01-01/ledger.dat"), "ledger\n");
    EXPECT_EQ(top.names("victim"), std::vector<std::string>{"2025-01-01"});
    if (c.byNobody) {
      EXPECT_EQ(errorLines(run.errors).at(0),
                std::string("velmora-maint: --archive ") + c.given + ": " +
                    c.given +
                    " is a symbolic link of another account (user 65534) in "
                    "a folder that others may write; refusing to follow it "
                    "(make the link as the directory's owner, or name the "
                    "folder itself)");
      EXPECT_EQ(top.names("data"), before) << "nothing moved";
      EXPECT_EQ(slurp(data + "/USER.TCR"), "last month's users\r\n");
    } else {
      // Last month's backup first, into the folder of the day it changed,
      // then the run's own; under a faked clock that day is an older one,
      // which --keep 1 then removes.
      const std::string day = todayFolderName();
      const std::string own = made == day ? day + "-2" : day;
      if (made == day) {
        EXPECT_EQ(top.names("mine"), (std::vector<std::string>{day, own}));
        EXPECT_EQ(slurp(top.path() + "/mine/" + day + "/USER.TCR"),
                  "last month's users\r\n");
      } else {
        EXPECT_EQ(top.names("mine"), std::vector<std::string>{own});
      }
      EXPECT_EQ(
          top.names("mine/" + own),
          (std::vector<std::string>{"SCORE.TCR", "USER.TCR", "dropped.csv",
                                    "manifest.txt", "report.txt"}));
    }
  }
}

// Under umask 000 the folders the run makes and the files it writes give
// group and other no write bit, so another account cannot remove the
// backups; --compress's copies keep the backups' own mode.
TEST(UmaskE2eTest, TheModesDoNotDependOnTheUmask) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to try as nobody";
  }
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "--compress" : "plain");
    TestDirectory dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    writeMonth(dir, 0, nullptr);
    ASSERT_EQ(chmod((dir.path() + "/user.suc").c_str(), 0600), 0);
    ASSERT_EQ(chmod((dir.path() + "/score.suc").c_str(), 0640), 0);
    std::vector<std::string> options = {"--archive", "arch"};
    if (compress) {
      options.push_back("--compress");
    }
    RunResult run = finishRun(startRun(dir.path(), options, {}, [] {
      umask(0);
      return true;
    }));
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string dated = dir.path() + "/arch/" + todayFolderName();
    auto modeOf = [](const std::string& path) {
      struct stat st;
      return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
    };
    EXPECT_EQ(modeOf(dir.path() + "/arch"), 0755u);
    EXPECT_EQ(modeOf(dated), 0755u);
    const std::string users = compress ? "USER.TCR.gz" : "USER.TCR";
    const std::string scores = compress ? "SCORE.TCR.gz" : "SCORE.TCR";
    EXPECT_EQ(modeOf(dated + "/" + users), 0600u);
    EXPECT_EQ(modeOf(dated + "/" + scores), 0640u);
    EXPECT_EQ(modeOf(dated + "/dropped.csv"), 0600u) << "the user backup's";
    EXPECT_EQ(modeOf(dated + "/report.txt"), 0600u);
    EXPECT_FALSE(asNobody([&] {
      return unlink((dated + "/" + users).c_str()) == 0 ||
             rename((dated + "/" + users).c_str(),
                    (dir.path() + "/stolen").c_str()) == 0;
    }));
    EXPECT_EQ(modeOf(dated + "/" + users) != 01, true) << "still there";
  }
}

}  // namespace
