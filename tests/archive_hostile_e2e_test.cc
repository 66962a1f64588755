// The archive among other accounts, with the real binary run by root and
// the unprivileged account nobody planting and swapping: folders swapped
// while the run compresses and prunes, planted future folders, a linked
// archive, the umask, reruns of one day, and what a killed run left.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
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
#include "platform/gzip.h"
#include "tests/support/e2e.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

namespace fs = std::filesystem;

bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNoGroup) == 0 &&
         setuid(kNobody) == 0;
}

// Runs `step` as nobody in a child process: true when it succeeded.
bool asNobody(const std::function<bool()>& step) {
  pid_t pid = fork();
  if (pid == 0) {
    _exit(becomeNobody() && step() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    return false;
  }
  bool whole = write(fd, bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && whole;
}

// The folder name of a day some months from today: YYYY-MM-DD.
std::string monthFolder(int months) {
  std::string date = dateMonthsFromToday(months, 1);  // mm-dd-yyyy
  return date.substr(6, 4) + "-" + date.substr(0, 2) + "-" + date.substr(3, 2);
}

std::string restored(const std::string& packed) {
  std::string out;
  if (newGzipRestorer()->pass(packed.data(), packed.size(), true, &out) != 0) {
    return "(no gzip data)";
  }
  return out;
}

std::string slurp(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return bytes;
  }
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

// The bytes of every regular file under `path`, a .gz one restored; links
// are not followed.
std::vector<std::string> contentsUnder(const std::string& path) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (entry.is_symlink() || !entry.is_regular_file()) {
      continue;
    }
    std::string bytes = slurp(entry.path().string());
    found.push_back(entry.path().extension() == ".gz" ? restored(bytes)
                                                      : bytes);
  }
  return found;
}

std::string recent() {
  return dateDaysAgo(1);
}
std::string old() {
  return dateMonthsFromToday(-3, 1);
}

// The live files of month `n`, each unique.
void writeMonth(const TestDirectory& dir, int n,
                std::vector<std::string>* all) {
  std::string users = userRecord("Anna" + std::to_string(n), "ann", recent()) +
                      userRecord("Bob" + std::to_string(n), "bob", old());
  std::string scores =
      "ann," + std::to_string(n) + "\r\nbob," + std::to_string(n) + "\r\n";
  dir.write("user.suc", users);
  dir.write("score.suc", scores);
  if (all != nullptr) {
    all->push_back(users);
    all->push_back(scores);
  }
}

// After a rotation the new files are live: they go, and the next month's
// live files come, so that every month's originals are told apart.
bool startNextMonth(const TestDirectory& dir, int n,
                    std::vector<std::string>* all) {
  if (!dir.exists("USER.SUC")) {
    return false;  // not rotated: the same live files go again
  }
  fs::remove(dir.path() + "/USER.SUC");
  fs::remove(dir.path() + "/SCORE.SUC");
  writeMonth(dir, n, all);
  return true;
}

// nobody, exchanging its folder `planted` with each folder of `day` in
// `arch` and back, again and again, until killed.
pid_t startSwapper(const std::string& arch, const std::string& planted,
                   const std::string& day) {
  pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  if (!becomeNobody()) {
    _exit(127);
  }
  int folder = open(arch.c_str(), O_RDONLY | O_DIRECTORY);
  if (folder < 0) {
    _exit(126);
  }
  const struct timespec pause = {0, 100000};
  for (;;) {
    DIR* listing = fdopendir(openat(folder, ".", O_RDONLY | O_DIRECTORY));
    std::vector<std::string> names;
    while (listing != nullptr) {
      struct dirent* entry = readdir(listing);
      if (entry == nullptr) {
        break;
      }
      std::string name = entry->d_name;
      if (name.compare(0, day.size(), day) == 0) {
        names.push_back(name);
      }
    }
    if (listing != nullptr) {
      closedir(listing);
    }
    for (const std::string& name : names) {
      // Swapped for a while, then back.
      syscall(SYS_renameat2, folder, planted.c_str(), folder, name.c_str(),
              RENAME_EXCHANGE);
      nanosleep(&pause, nullptr);
      syscall(SYS_renameat2, folder, planted.c_str(), folder, name.c_str(),
              RENAME_EXCHANGE);
    }
  }
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// A run that met a swapped folder stops with 75 and one line naming it.
bool namesASwappedFolder(const std::string& errors) {
  for (const std::string& line : errorLines(errors)) {
    if (line.rfind("velmora-maint: --archive arch: arch/", 0) == 0 &&
        (line.find("is no longer the folder the run made") !=
             std::string::npos ||
         line.find("was taken by someone else while the run made it") !=
             std::string::npos)) {
      return true;
    }
  }
  return false;
}

// Another account may write the archive (its owner, a 0777 folder, a
// shared group) and swaps its own folder, with a user file of its own and
// a score file that is a link to /dev/zero, with the run's folders while
// --compress and --keep work, run after run. Nothing of the run's is ever
// lost, the planted folder is never read, written or pruned, and a run
// that meets a swapped folder stops with 75, naming it.
struct ArchiveKind {
  const char* what;
  uid_t owner;
  gid_t group;
  mode_t mode;
};
const ArchiveKind kArchiveKinds[] = {
    {"NobodysOwn", kNobody, kNoGroup, 0755},
    {"Roots0777", 0, 0, 0777},
    {"Group2770", 0, kNoGroup, 02770},
};

void PrintTo(const ArchiveKind& kind, std::ostream* out) {
  *out << kind.what;
}

class SwappedArchiveE2eTest : public testing::TestWithParam<ArchiveKind> {};

TEST_P(SwappedArchiveE2eTest, ASwapLoopBesideRepeatedRunsLosesNoBackup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to plant and swap as nobody";
  }
  const ArchiveKind& kind = GetParam();
  const std::vector<std::vector<std::string>> kOptions = {
      {"--archive", "arch", "--compress"},
      {"--archive", "arch", "--compress", "--keep", "1"}};
  constexpr int kRuns = 20;
  const std::string day = todayFolderName();
  {
    for (const std::vector<std::string>& options : kOptions) {
      SCOPED_TRACE(std::string(kind.what) +
                   (options.size() > 3 ? ", --keep 1" : ""));
      TestDirectory dir;
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      const std::string arch = dir.path() + "/arch";
      ASSERT_EQ(mkdir(arch.c_str(), 0700), 0);
      ASSERT_EQ(chown(arch.c_str(), kind.owner, kind.group), 0);
      ASSERT_EQ(chmod(arch.c_str(), kind.mode), 0);
      const std::string planted = "2020-01-01";
      const std::string plantedUsers = "planted users\r\n";
      ASSERT_TRUE(asNobody([&] {
        std::string folder = arch + "/" + planted;
        return mkdir(folder.c_str(), 0755) == 0 &&
               writeFile(folder + "/USER.TCR", plantedUsers) &&
               symlink("/dev/zero", (folder + "/SCORE.TCR").c_str()) == 0;
      }));
      std::vector<std::string> originals;
      writeMonth(dir, 0, &originals);

      pid_t swapper = startSwapper(arch, planted, day);
      std::map<int, int> statuses;
      for (int run = 1; run <= kRuns; ++run) {
        RunResult result = dir.run(options);
        ++statuses[result.status];
        EXPECT_TRUE(result.status == 0 || result.status == 75)
            << result.status << ": " << result.errors;
        if (result.status == 75) {
          EXPECT_TRUE(namesASwappedFolder(result.errors)) << result.errors;
        }
        startNextMonth(dir, run, &originals);
      }
      stop(swapper);

      std::vector<std::string> found = contentsUnder(arch);
      for (const std::string& name : dir.names()) {
        if (name != "arch") {
          found.push_back(dir.read(name));
        }
      }
      for (const std::string& original : originals) {
        EXPECT_NE(std::find(found.begin(), found.end(), original), found.end())
            << "lost: " << original.substr(0, 20);
      }
      EXPECT_EQ(std::count(found.begin(), found.end(), plantedUsers), 1)
          << "the planted file, once, as it was";
      int links = 0;
      for (const auto& entry : fs::recursive_directory_iterator(arch)) {
        if (entry.is_symlink() &&
            fs::read_symlink(entry.path()) == "/dev/zero") {
          ++links;
        }
      }
      EXPECT_EQ(links, 1) << "the planted link, left as it was";
      for (const std::string& name : dir.names()) {
        EXPECT_TRUE(name == "arch" || name == "user.suc" ||
                    name == "score.suc" || name == "USER.TCR" ||
                    name == "SCORE.TCR")
            << "nothing else in the data directory: " << name;
      }
      std::cout << "[ swapped  ] " << kind.what
                << (options.size() > 3 ? ", --keep 1: " : ": ") << statuses[0]
                << " of " << kRuns << " runs 0, " << statuses[75]
                << " stopped with 75 naming the folder\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ArchiveKinds, SwappedArchiveE2eTest,
                         testing::ValuesIn(kArchiveKinds),
                         [](const testing::TestParamInfo<ArchiveKind>& kind) {
                           return std::string(kind.param.what);
                         });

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

// Three runs on one day with --keep 2 (by hand, or a timer retried): the
// folders of that day count as one day, so the first run's, which holds
// the only copy of the users it dropped, stays, and last month's too.
TEST(RerunRetentionE2eTest, ThreeRunsOnOneDayKeepEachOtherAndLastMonth) {
  TestDirectory dir;
  const std::string arch = dir.path() + "/arch";
  ASSERT_EQ(mkdir(arch.c_str(), 0700), 0);
  for (int month : {-1, -2}) {
    std::string folder = arch + "/" + monthFolder(month);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(
        writeFile(folder + "/USER.TCR", "month " + std::to_string(month)));
  }
  writeMonth(dir, 1, nullptr);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    RunResult result = dir.run({"--archive", "arch", "--keep", "2"});
    ASSERT_EQ(result.status, 0) << result.errors;
    startNextMonth(dir, run + 1, nullptr);
  }
  const std::string today = todayFolderName();
  EXPECT_EQ(dir.names("arch"),
            (std::vector<std::string>{monthFolder(-1), today, today + "-2",
                                      today + "-3"}));
  EXPECT_EQ(
      slurp(arch + "/" + today + "/dropped.csv"),
      "name,record date,line,reason\r\nBob1," + old() + ",16,month rule\r\n");
}

// A kill while the record is written leaves NAME.new in the dated folder:
// the next run removes it from a folder of the run's own, and names it,
// leaving it, in a folder of another account.
TEST(KilledRecordE2eTest, TheNextRunCleansWhatAKillLeft) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to plant as nobody";
  }
  TestDirectory dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string arch = dir.path() + "/arch";
  ASSERT_EQ(mkdir(arch.c_str(), 0755), 0);
  ASSERT_EQ(chmod(arch.c_str(), 01777), 0);
  const std::string mine = arch + "/" + monthFolder(-1);
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(mine + "/SCORE.TCR", "scores\r\n"));
  ASSERT_TRUE(writeFile(mine + "/SCORE.TCR.gz.new", "half a gzip"));
  ASSERT_TRUE(writeFile(mine + "/report.txt.new", "half a report"));
  const std::string theirs = arch + "/" + monthFolder(-2);
  ASSERT_TRUE(asNobody([&] {
    return mkdir(theirs.c_str(), 0755) == 0 &&
           writeFile(theirs + "/dropped.csv.new", "theirs");
  }));
  writeMonth(dir, 0, nullptr);

  RunResult run = dir.run({"--archive", "arch"});

  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(dir.names("arch/" + monthFolder(-1)),
            std::vector<std::string>{"SCORE.TCR"});
  EXPECT_EQ(dir.names("arch/" + monthFolder(-2)),
            std::vector<std::string>{"dropped.csv.new"});
  EXPECT_EQ(errorLines(run.errors).at(0),
            "velmora-maint: --archive arch: left arch/" + monthFolder(-2) +
                "/dropped.csv.new, a file an interrupted run left half "
                "written, in a folder of another account (user 65534)");
}

}  // namespace
