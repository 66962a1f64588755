// The archive among other accounts, with the real binary run by root: an
// account of its own swaps its folder with the run's while --compress and
// --keep work, run after run, and nothing of the run's is ever lost.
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

namespace fs = std::filesystem;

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

}  // namespace
