// Every counted platform call of a whole run, failed one at a time: whatever
// fails, the run ends with a numbered failure (or, when the fault did no
// harm, a complete rotation) and never loses the original files.
#include "maintenance/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "maintenance/fast_run.h"
#include "platform/gzip.h"
#include "platform/posix_platform.h"
#include "services/runtime/program.h"
#include "testing/failing_file_system.h"
#include "testing/fake_platform.h"

namespace {

const char kReportTail[] = " in line No line number in module VELMORA ";

std::string user(const std::string& name, const std::string& key,
                 const std::string& date) {
  std::string out = name + "\r\n" + key + "\r\n";
  for (int field = 3; field <= 15; ++field) {
    out += field == 6 ? date : "f" + std::to_string(field);
    out += "\r\n";
  }
  return out;
}

// A few users, carried and dropped, and enough of them to need several
// write blocks; the clock says 05-15-2024.
const std::string kUsers =
    user("Anna", "ann", "05-10-2024") + user("Bob", "bob", "01-02-2024") +
    user("Cleo", "cleo", "05-01-2024") + user("Dan", "dan", "02-02-2023") +
    user("Eve", "ann", "05-14-2024") + user("Finn", "finn", "04-20-2024");
const std::string kScores =
    "ann,10\r\nbob,5\r\nCLEO,7\r\nann,8\r\nzed,1\r\nfinn,3\r\n";

// Backups of an earlier run, for the runs that archive them first.
const std::string kOldUsers = user("Old", "old", "04-01-2024");
const std::string kOldScores = "old,1\r\n";

// Where earlier backups go: the folder of the day they were made (the day
// the file at `backup` changed, in the fake clock's zone, UTC), not of the
// run's day.
std::string archivedFolder(const std::string& backup) {
  struct stat info;
  if (::stat(backup.c_str(), &info) != 0) {
    return "";
  }
  std::tm t;
  gmtime_r(&info.st_ctim.tv_sec, &t);
  char name[32];
  std::strftime(name, sizeof name, "old/%Y-%m-%d", &t);
  return name;
}

struct Outcome {
  int status = -1;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> archived;  ///< in the dated folder
  /// Every file anywhere under old/, a .gz one restored.
  std::vector<std::string> underArchive;
  std::vector<std::string> log;
};

// A .gz file's bytes restored; empty when they are no complete gzip data.
std::string restored(const std::string& packed) {
  std::unique_ptr<GzipStream> gunzip = newGzipRestorer();
  std::string out;
  return gunzip->pass(packed.data(), packed.size(), true, &out) == 0
             ? out
             : std::string();
}

// One whole run in a fresh directory, failing call `n` (0: none); with an
// archive folder in `options`, backups are there to be moved first. Without
// `fast`, the statement-by-statement loop runs (and nothing is archived).
Outcome runFailing(long n, int error, bool persistent,
                   const RunOptions& options = {}, bool fast = true) {
  ScopedTempDir dir;
  dir.write("user.suc", kUsers);
  dir.write("score.suc", kScores);
  if (!options.archiveDirectory.empty()) {
    dir.write("USER.TCR", kOldUsers);
    dir.write("score.tcr", kOldScores);
  }
  const std::string archived = archivedFolder(dir.path() + "/USER.TCR");
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  FailingFileSystem files(*posix);
  files.failAt(n, error, persistent);
  FakeTerminal terminal;
  FakeKeyboard keyboard;
  FakeClock clock;
  clock.reading = {2024, 5, 15, 10, 0, 0, 0};
  FakePrinter printer;
  Platform platform{files, terminal, keyboard, clock, printer};

  Outcome outcome;
  RecordLoopChoice loop;
  loop.fastAllowed = fast;
  auto logic = [&](Runtime& rt) {
    if (fast) {
      runMaintenance(rt);
    } else {
      runMaintenanceWith(rt, loop);
    }
  };
  outcome.status = programStart(platform, {}, {}, logic, options);
  if (!fast) {
    EXPECT_FALSE(loop.fastRan) << "the reference loop ran";
  }
  outcome.output = terminal.stdoutBytes;
  outcome.errors = terminal.stderrBytes;
  outcome.log = files.log();
  for (const std::string& name : dir.names()) {
    outcome.files[name] = name == "old" ? "<folder>" : dir.read(name);
  }
  if (dir.exists("old")) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir.path() + "/old")) {
      if (entry.is_regular_file()) {
        std::string bytes =
            dir.read(entry.path().string().substr(dir.path().size() + 1));
        outcome.underArchive.push_back(
            entry.path().extension() == ".gz" ? restored(bytes) : bytes);
      }
    }
  }
  if (!archived.empty() && dir.exists(archived)) {
    for (const auto& entry :
         std::filesystem::directory_iterator(dir.path() + "/" + archived)) {
      std::string name = entry.path().filename().string();
      outcome.archived[name] = dir.read(archived + "/" + name);
    }
  }
  return outcome;
}

bool has(const Outcome& o, const std::string& name) {
  return o.files.count(name) != 0;
}

// The live file under either stored form, or null.
const std::string* live(const Outcome& o, const std::string& lower,
                        const std::string& upper) {
  auto it = o.files.find(upper);
  if (it == o.files.end()) {
    it = o.files.find(lower);
  }
  return it == o.files.end() ? nullptr : &it->second;
}

bool isPrefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0;
}

// One pair of files: the original as live file until the first rename of
// the pair, then as backup, and the new file whole once it is live.
void expectPairAllowed(const Outcome& o, const char* lower, const char* upper,
                       const char* newName, const char* backup,
                       const std::string& original,
                       const std::string& updated) {
  SCOPED_TRACE(upper);
  const std::string* current = live(o, lower, upper);
  if (!has(o, backup)) {
    ASSERT_NE(current, nullptr) << "original lost";
    EXPECT_EQ(*current, original) << "live file touched before its rename";
  } else {
    EXPECT_EQ(o.files.at(backup), original);
    if (current != nullptr) {
      EXPECT_EQ(*current, updated) << "a new file went live incomplete";
    }
  }
  if (has(o, newName)) {
    EXPECT_TRUE(isPrefix(o.files.at(newName), updated))
        << "new file holds something not written";
  }
}

TEST(FaultInjectionTest, RefusedLockEndsTheRunBeforeAnyOtherCall) {
  struct Case {
    int error;
    int status;
    const char* said;
  };
  const Case kCases[] = {
      {EWOULDBLOCK, 70,
       "velmora-maint: another run is using this directory; nothing was "
       "touched\n"},
      {ENOLCK, 75,
       "velmora-maint: this directory cannot be locked against a second run; "
       "nothing was touched\n"},
      {EIO, 75,
       "velmora-maint: this directory cannot be locked against a second run; "
       "nothing was touched\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    Outcome o = runFailing(1, c.error, false);
    EXPECT_EQ(o.log, std::vector<std::string>{"lockDirectory!"});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.errors, c.said);
    const std::map<std::string, std::string> untouched = {
        {"score.suc", kScores}, {"user.suc", kUsers}};
    EXPECT_EQ(o.files, untouched);
  }
}

// On both record loops: the fast one, and the statement-by-statement one,
// whose score file is read per user.
class EveryCallFailedTest : public testing::TestWithParam<bool> {};

TEST_P(EveryCallFailedTest, LeavesOnlyAllowedStates) {
  const bool fast = GetParam();
  Outcome reference = runFailing(0, 0, false, {}, fast);
  ASSERT_EQ(reference.status, 0) << reference.output;
  ASSERT_EQ(reference.log.front(), "lockDirectory") << "the lock comes first";
  const std::string updatedUsers = reference.files.at("USER.SUC");
  const std::string updatedScores = reference.files.at("SCORE.SUC");
  ASSERT_EQ(reference.files.at("USER.TCR"), kUsers);
  ASSERT_EQ(updatedScores,
            "ann,10\r\nann,8\r\nCLEO,7\r\nann,10\r\nann,8\r\nfinn,3\r\n");

  struct Mode {
    int error;
    bool persistent;
  };
  const Mode kModes[] = {
      {EIO, false}, {EIO, true}, {ENOSPC, false}, {ENOSPC, true}};
  for (const Mode& mode : kModes) {
    bool completed = false;
    for (long n = 1; !completed; ++n) {
      SCOPED_TRACE(std::string(mode.error == EIO ? "EIO" : "ENOSPC") +
                   (mode.persistent ? " from call " : " at call ") +
                   std::to_string(n));
      ASSERT_LT(n, 10000) << "the run never completes";
      Outcome o = runFailing(n, mode.error, mode.persistent, {}, fast);
      completed = static_cast<long>(o.log.size()) < n;
      if (completed) {
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.files, reference.files);
        break;
      }
      const std::string failedCall = o.log[static_cast<std::size_t>(n - 1)];
      SCOPED_TRACE(failedCall);

      if (o.status == 0) {
        // A harmless fault: then the rotation must be complete.
        EXPECT_EQ(o.files, reference.files);
        continue;
      }
      EXPECT_GE(o.status, 1);
      EXPECT_LE(o.status, 255);
      EXPECT_NE(o.output.find(kReportTail), std::string::npos)
          << "no numbered failure reported";
      expectPairAllowed(o, "user.suc", "USER.SUC", "USER.VLM", "USER.TCR",
                        kUsers, updatedUsers);
      expectPairAllowed(o, "score.suc", "SCORE.SUC", "SCORE.VLM", "SCORE.TCR",
                        kScores, updatedScores);
      if (has(o, "SCORE.TCR")) {
        EXPECT_TRUE(has(o, "USER.TCR")) << "renames out of order";
      }

      // Durability failures are final and name the lack of room.
      if (failedCall == "sync!" || failedCall == "syncDirectory!") {
        EXPECT_EQ(o.status, mode.error == ENOSPC ? 61 : 75);
        for (std::size_t i = static_cast<std::size_t>(n); i < o.log.size();
             ++i) {
          EXPECT_NE(o.log[i].rfind("sync", 0), 0u) << "a sync was retried";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, EveryCallFailedTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& loop) {
                           return loop.param ? "Fast" : "Reference";
                         });

// Fails each counted call of a run with `options` in turn, once, with EIO
// and with ENOSPC, and hands each outcome to `check`; the first run that
// makes fewer calls than that must end as `reference` did.
template <class Check>
void failEachCallOnce(const RunOptions& options, const Outcome& reference,
                      Check&& check) {
  for (int error : {EIO, ENOSPC}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(error == EIO ? "EIO" : "ENOSPC") + " at call " +
                   std::to_string(n));
      ASSERT_LT(n, 10000) << "the run never completes";
      Outcome o = runFailing(n, error, false, options);
      if (static_cast<long>(o.log.size()) < n) {
        EXPECT_EQ(o.files, reference.files);
        break;
      }
      SCOPED_TRACE(o.log[static_cast<std::size_t>(n - 1)]);
      check(o);
    }
  }
}

// The archive's calls failed one at a time: each earlier backup stays whole
// in exactly one place, and while one is still in the way nothing of the
// rotation has happened.
TEST(FaultInjectionTest, EveryArchiveCallFailedLosesNoBackup) {
  RunOptions archive;
  archive.archiveDirectory = "old";
  Outcome reference = runFailing(0, 0, false, archive);
  ASSERT_EQ(reference.status, 0) << reference.output;
  ASSERT_EQ(reference.archived,
            (std::map<std::string, std::string>{{"USER.TCR", kOldUsers},
                                                {"score.tcr", kOldScores}}));
  failEachCallOnce(archive, reference, [](const Outcome& o) {
    bool inTheWay = false;
    for (const auto& [name, old] :
         {std::pair<std::string, std::string>{"USER.TCR", kOldUsers},
          {"score.tcr", kOldScores}}) {
      bool archived = o.archived.count(name) != 0;
      bool here = o.files.count(name) != 0 && o.files.at(name) == old;
      EXPECT_NE(archived, here) << name << " lost or doubled";
      if (archived) {
        EXPECT_EQ(o.archived.at(name), old);
      }
      inTheWay = inTheWay || here;
    }
    if (inTheWay) {
      EXPECT_NE(o.status, 0);
      EXPECT_EQ(o.files.at("user.suc"), kUsers);
      EXPECT_EQ(o.files.at("score.suc"), kScores);
    }
  });
}

// A run that archives its own backups too, compressed, with retention,
// every call failed in turn: each original file, the earlier backups and
// the live files alike, is still whole somewhere, in the directory or in
// the archive (a compressed copy counting once it reads back whole).
TEST(FaultInjectionTest, EveryCallOfARecordedRunFailedLosesNoFile) {
  RunOptions options;
  options.archiveDirectory = "old";
  options.recordRun = true;
  options.compress = true;
  options.keep = 1;
  Outcome reference = runFailing(0, 0, false, options);
  ASSERT_EQ(reference.status, 0) << reference.output << reference.errors;
  EXPECT_EQ(
      reference.files.count("USER.TCR") + reference.files.count("SCORE.TCR"),
      0u);
  // --keep 1 left this run's folder only.
  for (const std::string& whole : {kUsers, kScores}) {
    EXPECT_EQ(std::count(reference.underArchive.begin(),
                         reference.underArchive.end(), whole),
              1);
  }
  failEachCallOnce(options, reference, [](const Outcome& o) {
    for (const std::string& whole : {kUsers, kScores, kOldUsers, kOldScores}) {
      bool here = std::any_of(o.files.begin(), o.files.end(),
                              [&](const auto& f) { return f.second == whole; });
      bool archived =
          std::count(o.underArchive.begin(), o.underArchive.end(), whole) > 0;
      // The earlier backups may go with the oldest folder once this run's
      // own are archived: --keep 1 asks for that.
      auto inArchive = [&o](const std::string& bytes) {
        return std::count(o.underArchive.begin(), o.underArchive.end(), bytes) >
               0;
      };
      bool prunable = (whole == kOldUsers || whole == kOldScores) &&
                      inArchive(kUsers) && inArchive(kScores);
      EXPECT_TRUE(here || archived || prunable)
          << "lost: " << whole.substr(0, 12);
    }
  });
}

// A rotation held back by --max-drop, every call failed in turn: the live
// files never change and nothing is renamed, whatever fails.
TEST(FaultInjectionTest, EveryCallOfAHeldBackRunFailedKeepsTheLiveFiles) {
  RunOptions capped;
  capped.maxDrop = DropCap{true, 0, 1, "0"};  // Bob and Dan are dropped
  Outcome reference = runFailing(0, 0, false, capped);
  ASSERT_EQ(reference.status, kHeldBackStatus) << reference.output;
  ASSERT_EQ(reference.files,
            (std::map<std::string, std::string>{{"score.suc", kScores},
                                                {"user.suc", kUsers}}));
  failEachCallOnce(capped, reference, [](const Outcome& o) {
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.files.at("user.suc"), kUsers);
    EXPECT_EQ(o.files.at("score.suc"), kScores);
    EXPECT_FALSE(has(o, "USER.TCR") || has(o, "SCORE.TCR"));
  });
}

TEST(DropCapTest, MoreThanThePercentageOfTheUsersRead) {
  struct Case {
    DropCap cap;
    std::uint64_t dropped;
    std::uint64_t read;
    bool tooMany;
  };
  const DropCap kNone;
  const DropCap kTwenty{true, 20, 1, "20"};
  const DropCap kFifty{true, 50, 1, "50"};
  const DropCap kThird{true, 333, 10, "33.3"};  // 33.3 %
  const DropCap kZero{true, 0, 1, "0"};
  const DropCap kAll{true, 100, 1, "100"};
  const Case kCases[] = {
      {kNone, 3, 3, false},        // no cap: the run as it always was
      {kTwenty, 1, 3, true},       // 33 % > 20 %
      {kFifty, 1, 3, false},       // 33 % <= 50 %
      {kFifty, 1, 2, false},       // exactly the cap is allowed
      {kFifty, 2, 3, true},        //
      {kThird, 333, 1000, false},  // exactly 33.3 %
      {kThird, 334, 1000, true},   //
      {kZero, 0, 5, false},        // 0: any drop at all holds back
      {kZero, 1, 5, true},         //
      {kAll, 5, 5, false},         // 100: never
      {kTwenty, 0, 0, false},      // nobody read
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cap.text + " " + std::to_string(c.dropped) + "/" +
                 std::to_string(c.read));
    EXPECT_EQ(dropsTooMany(c.cap, c.dropped, c.read), c.tooMany);
  }
}

TEST(DropCapTest, PercentTextHasAtMostOneDecimal) {
  struct Case {
    std::uint64_t part;
    std::uint64_t whole;
    const char* text;
  };
  const Case kCases[] = {{1, 3, "33.3"},   {2, 3, "66.7"}, {1, 2, "50"},
                         {3, 3, "100"},    {0, 7, "0"},    {0, 0, "0"},
                         {1, 1000, "0.1"}, {1, 3000, "0"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentText(c.part, c.whole), c.text);
  }
}

}  // namespace
