// The fast record loop against the statement-by-statement one: random user
// and score files, well-formed and damaged, through both, compared byte for
// byte: every file left in the directory, standard output, standard error
// (the diagnostic and the summary line), the exit status and the counts,
// with and without --max-drop.
#include "maintenance/fast_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "maintenance/archive/run_record.h"
#include "maintenance/common/memory_budget.h"
#include "maintenance/run.h"
#include "maintenance/scores/score_carry_over.h"
#include "platform/file_system_wrapper.h"
#include "services/runtime/program.h"
#include "testing/failing_file_system.h"
#include "testing/fake_platform.h"

// Under the address sanitizer, an allocation the system refuses is to fail
// as it does without it, with std::bad_alloc, rather than end the tests:
// one test here asks for memory no system gives.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VELMORA_ADDRESS_SANITIZER
extern "C" const char* __asan_default_options() {  // NOLINT: its own name
  return "allocator_may_return_null=1";
}
#endif

// Rows shown whole.
std::ostream& operator<<(std::ostream& out, const NotedUser& u) {
  return out << "{" << u.name << ", " << u.date << ", " << u.offset << ", "
             << static_cast<int>(u.reason) << "}";
}

namespace {

using namespace std::string_literals;

struct Directory {
  std::string users;
  std::string scores;
  bool hasScores = true;
  std::size_t textBudget = kDefaultTextBudget;
  DropCap maxDrop = {};
  std::vector<std::string> spare = {};  ///< upper-cased and sorted
};

// What the run noted of its users, read back.
struct Noted {
  std::vector<NotedUser> dropped;
  std::vector<NotedUser> spared;
  std::vector<NotedUser> oddDates;
};

std::vector<NotedUser> notedUsers(SpooledStream& stream) {
  std::vector<NotedUser> users;
  SpooledReader reader(stream);
  NotedUser user;
  while (readNotedUser(reader, &user)) {
    users.push_back(user);
  }
  return users;
}

std::string bytesOf(SpooledStream& stream) {
  std::string bytes;
  SpooledReader reader(stream);
  std::string scratch;
  for (std::string_view piece = reader.next(scratch); !piece.empty();
       piece = reader.next(scratch)) {
    bytes += piece;
  }
  return bytes;
}

// The memory of the record's streams in these runs: small, so that what
// they note goes through their spill files.
constexpr std::size_t kRecordSpoolMemory = 256;

struct Outcome {
  int status = 0;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> files;
  RunCounts counts;
  Noted record;
  std::string captured;  ///< the report lines kept for the archive
  bool fast = false;
  bool joined = false;  ///< the score lines went through the spill join
  int scoreOpens = 0;   ///< times the live score file was opened
};

// Counts the opens of the live score file: the plain loop's reading per
// carried user shows as one open each.
class ScoreOpens final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  int open(const std::string& name, OpenMode mode) override {
    if (name == "score.suc") {
      ++opens_;
    }
    return target().open(name, mode);
  }
  int opens() const { return opens_; }

 private:
  std::atomic<int> opens_{0};
};

// A call of the run's spill files failed on purpose (0: none), and the
// calls of its spill files.
struct Fault {
  long spillCall = 0;  ///< among the spill files' calls, from 1
  int error = 0;
  std::vector<std::string> spillCalls;  ///< as FailingFileSystem logs them
  int spillFilesLeft = 0;               ///< made and not closed at the end
};

Outcome runWith(const Directory& d, bool fastAllowed,
                const FastLoopTuning& tuning = {},
                std::uint64_t memoryBudget = 0, Fault* fault = nullptr) {
  ScopedTempDir dir;
  dir.write("user.suc", d.users);
  if (d.hasScores) {
    dir.write("score.suc", d.scores);
  }
  FakePlatform fake;
  fake.clock.reading = ClockReading{2026, 6, 15, 12, 0, 0, 0};
  RunOptions options;
  options.maxDrop = d.maxDrop;
  options.spare = !d.spare.empty();
  options.spareNames = d.spare;
  // The rows and report lines for the archive are kept, so that both loops
  // are held to the same ones.
  options.recordRun = true;
  Outcome out;
  auto logic = [&](Runtime& rt) {
    rt.text.budget = d.textBudget;
    rt.record.dropped = SpooledStream(kRecordSpoolMemory);
    rt.record.spared = SpooledStream(kRecordSpoolMemory);
    rt.record.report = SpooledStream(kRecordSpoolMemory);
    RecordLoopChoice loop;
    loop.fastAllowed = fastAllowed;
    loop.tuning = tuning;
    loop.memoryBudget = memoryBudget;
    // Kept however the run ends, failures included.
    struct Keep {
      Runtime& rt;
      RecordLoopChoice& loop;
      Outcome& out;
      bool faulty;
      ~Keep() {
        out.counts = rt.counts;
        out.fast = loop.fastRan;
        out.joined = loop.scoresJoined;
        if (faulty) {
          return;  // its spill calls the run's own, and one may have failed
        }
        out.record.dropped = notedUsers(rt.record.dropped);
        out.record.spared = notedUsers(rt.record.spared);
        out.record.oddDates = rt.record.oddDates;
        out.captured = bytesOf(rt.record.report);
      }
    } keep{rt, loop, out, fault != nullptr};
    runMaintenanceWith(rt, loop);
  };
  FailingFileSystem failing(*fake.files);
  if (fault != nullptr) {
    failing.failSpillCallAt(fault->spillCall, fault->error);
  }
  ScoreOpens files(fault != nullptr ? static_cast<FileSystem&>(failing)
                                    : *fake.files);
  Platform platform{files, fake.terminal, fake.keyboard, fake.clock,
                    fake.printer};
  out.status = programStart(platform, {}, {}, logic, options);
  out.scoreOpens = files.opens();
  if (fault != nullptr) {
    for (const std::string& call : failing.log()) {
      if (call.rfind("spill", 0) == 0) {
        fault->spillCalls.push_back(call);
      }
    }
    fault->spillFilesLeft = failing.openSpillFiles();
  }
  out.output = fake.terminal.stdoutBytes;
  out.errors = fake.terminal.stderrBytes;
  for (const std::string& name : dir.names()) {
    out.files[name] = dir.read(name);
  }
  return out;
}

// Equal bytes, or where they first differ: files of many MiB make a diff
// of gtest's too large to show.
testing::AssertionResult sameBytes(const std::string& got,
                                   const std::string& wanted) {
  if (got == wanted) {
    return testing::AssertionSuccess();
  }
  std::size_t at = 0;
  while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) {
    ++at;
  }
  std::size_t from = at < 40 ? 0 : at - 40;
  return testing::AssertionFailure()
         << "sizes " << got.size() << " and " << wanted.size()
         << ", first difference at " << at << ":\n  got    \""
         << got.substr(from, 80) << "\"\n  wanted \"" << wanted.substr(from, 80)
         << "\"";
}

testing::AssertionResult sameFiles(
    const std::map<std::string, std::string>& got,
    const std::map<std::string, std::string>& wanted) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : got) {
    names.insert(name);
  }
  for (const auto& [name, bytes] : wanted) {
    names.insert(name);
  }
  for (const std::string& name : names) {
    auto g = got.find(name);
    auto w = wanted.find(name);
    if (g == got.end() || w == wanted.end()) {
      return testing::AssertionFailure()
             << name << (g == got.end() ? " missing" : " not expected");
    }
    if (testing::AssertionResult same = sameBytes(g->second, w->second);
        !same) {
      return testing::AssertionFailure() << name << ": " << same.message();
    }
  }
  return testing::AssertionSuccess();
}

Outcome expectSameRunWith(const Directory& d, const Outcome& reference,
                          const FastLoopTuning& tuning,
                          std::uint64_t memoryBudget = 0) {
  SCOPED_TRACE(std::to_string(tuning.threads) + " threads, budget " +
               std::to_string(memoryBudget));
  Outcome fast = runWith(d, true, tuning, memoryBudget);
  EXPECT_FALSE(reference.fast);
  EXPECT_EQ(fast.fast, d.textBudget >= kDefaultTextBudget)
      << "the fast loop runs wherever the text space cannot run out";
  EXPECT_EQ(fast.status, reference.status);
  EXPECT_TRUE(sameBytes(fast.output, reference.output)) << "standard output";
  EXPECT_TRUE(sameBytes(fast.errors, reference.errors)) << "standard error";
  EXPECT_TRUE(sameFiles(fast.files, reference.files));
  EXPECT_EQ(fast.counts.userFileOpened, reference.counts.userFileOpened);
  EXPECT_EQ(fast.counts.renamesDone, reference.counts.renamesDone);
  EXPECT_EQ(fast.counts.usersRead, reference.counts.usersRead);
  EXPECT_EQ(fast.counts.usersKept, reference.counts.usersKept);
  EXPECT_EQ(fast.counts.usersDropped, reference.counts.usersDropped);
  EXPECT_EQ(fast.counts.scoreLinesCarried, reference.counts.scoreLinesCarried);
  EXPECT_EQ(fast.counts.usersSpared, reference.counts.usersSpared);
  EXPECT_EQ(fast.counts.usersDroppedOddDate,
            reference.counts.usersDroppedOddDate);
  EXPECT_EQ(fast.record.dropped, reference.record.dropped);
  EXPECT_EQ(fast.record.spared, reference.record.spared);
  EXPECT_EQ(fast.record.oddDates, reference.record.oddDates);
  EXPECT_EQ(fast.captured, reference.captured);
  // Once by the loop (twice where the index gave way to the join) and by
  // the checks around the rotation: reading it per carried user would open
  // it hundreds of times in the case of many users after a long record.
  EXPECT_LT(fast.scoreOpens, 8) << "the live score file read once";
  return fast;
}

/// Budgets that send every score file to the join: below the loop's own
/// need (the join then gets the least it works in, and holds these small
/// files in memory), and leaving it a byte (blocks of the least size,
/// partitions split again and again) or 16 KiB beside the loop and the
/// record these runs keep.
constexpr std::uint64_t kSpillBudgets[] = {
    1, kRecordLoopFixedMemory + kRunRecordMemory + 1,
    kRecordLoopFixedMemory + kRunRecordMemory + 16384};

// With one thread, and with many, each reading a small stretch of the
// score file; and with budgets so small that the score lines go through
// spill files. Returns the reference run; `*joined` counts the runs that
// spilled.
Outcome expectSameRun(const Directory& d, int* joined = nullptr) {
  Outcome reference = runWith(d, false);
  expectSameRunWith(d, reference, FastLoopTuning::fine(1));
  expectSameRunWith(d, reference, FastLoopTuning::fine(7));
  for (std::uint64_t budget : kSpillBudgets) {
    Outcome spilled =
        expectSameRunWith(d, reference, FastLoopTuning::fine(3), budget);
    if (joined != nullptr && spilled.joined) {
      ++*joined;
    }
  }
  return reference;
}

// Random directories, mostly sound, with every kind of damage now and then.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  Directory next(int users, int scoresPerUser) {
    Directory d;
    keys_.clear();
    for (int i = 0; i < users; ++i) {
      keys_.push_back("K" + std::to_string(pick(users + 3)));
    }
    for (int i = 0; i < users; ++i) {
      d.users += user(i);
    }
    if (chance(8)) {
      d.users += damage();
    }
    int lines = users * scoresPerUser;
    for (int i = 0; i < lines; ++i) {
      d.scores += scoreLine(i);
    }
    if (chance(8)) {
      d.scores += damage();
    }
    d.hasScores = !chance(20);
    if (chance(10)) {
      d.textBudget = 200 + static_cast<std::size_t>(pick(4000));
    }
    if (chance(4)) {
      // Now and then more than this drops, and the rotation is held back.
      int percent = pick(101);
      d.maxDrop = DropCap{true, static_cast<std::uint64_t>(percent), 1,
                          std::to_string(percent)};
    }
    return d;
  }

  /// Sound files: `users` users, about `recentPercent` of them carried, and
  /// `lines` score lines, with the oddities the field read knows but no
  /// damage.
  Directory sound(int users, int lines, int recentPercent,
                  std::size_t remark = 0) {
    remark_.assign(remark, 'r');
    Directory d;
    keys_.clear();
    for (int i = 0; i < users; ++i) {
      keys_.push_back("K" + std::to_string(pick(users + 3)));
    }
    recentPercent_ = recentPercent;
    lineEnds_ = true;
    for (int i = 0; i < users; ++i) {
      d.users += user(i);
    }
    recentPercent_ = 0;
    for (int i = 0; i < lines; ++i) {
      d.scores += scoreLine(i);
    }
    lineEnds_ = false;
    remark_.clear();
    return d;
  }

 private:
  int pick(int n) {
    return static_cast<int>(random_() % static_cast<unsigned>(n));
  }
  bool chance(int oneIn) { return pick(oneIn) == 0; }

  std::string mixCase(std::string text) {
    for (char& c : text) {
      if (chance(2) && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (chance(2) && c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return text;
  }

  std::string date() {
    if (recentPercent_ > 0) {
      // Days before the run's date, or a year.
      return (pick(100) < recentPercent_ ? "06-1" : "01-1") +
             std::to_string(pick(5)) + "-2026";
    }
    switch (pick(chance(10) ? 8 : 300)) {
      case 0:
        return "";
      case 1:
        return "06-15-9E99";
      case 2:
        return "%-15-2026";
      case 3:
        return "6-1-2026";
      case 4:
        return "06-15-1.5%";
      case 5:
        return " 05-20-2026";
      case 6:
        return "12-31-2025";
      case 7:
        return "01-15-2027";
      default: {
        int month = 1 + pick(12);
        int day = 1 + pick(28);
        int year = 2024 + pick(3);
        char text[16];
        std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
        return text;
      }
    }
  }

  // A value as it may stand in a file, with the oddities the field read
  // knows: quotes, leading blanks, bare LF, NUL, lone CR.
  std::string value(std::string text) {
    switch (pick(40)) {
      case 0:
        return "\"" + text + ", quoted\"";
      case 1:
        return "  " + text + "  ";
      case 2:
        return "\t" + text;
      case 3:
        return text + "\n" + "more";
      case 4:
        return text + "\0"s + "x";
      case 5:
        return "\"" + text + "\"  ";
      case 6:
        return "\t\"" + text + "\" rest";
      case 7:
        return "";
      case 8:
        return "\" lead space\"";
      case 9:
        return "\"" + text + "\r\n, on two lines\"";
      default:
        return text;
    }
  }

  std::string separator() {
    if (lineEnds_) {
      return "\r\n";
    }
    switch (pick(chance(20) ? 3 : 300)) {
      case 0:
        return ",";
      case 1:
        return "\r";
      case 2:
        return "\n\r\n";
      default:
        return "\r\n";
    }
  }

  std::string user(int i) {
    std::string out;
    for (int field = 1; field <= 15; ++field) {
      std::string text;
      if (field == 1) {
        text = value("User " + std::to_string(i));
      } else if (field == 2) {
        text = mixCase(keys_[static_cast<std::size_t>(i)]);
        if (chance(10)) {
          text = value(text);
        }
      } else if (field == 6) {
        text = date();
      } else {
        text = value("f" + std::to_string(field));
      }
      if (field == 15 && !remark_.empty()) {
        text = remark_;
      }
      out += text;
      out += chance(3) && field < 15 ? "," : separator();
    }
    return out;
  }

  std::string scoreLine(int i) {
    std::string key = chance(15) ? "nobody" + std::to_string(i)
                                 : keys_[static_cast<std::size_t>(
                                       pick(static_cast<int>(keys_.size())))];
    std::string out = value(mixCase(key)) + "," + value(std::to_string(i));
    if (chance(300)) {
      out += ",extra," + std::to_string(i);
    }
    return out + separator();
  }

  std::string damage() {
    switch (pick(6)) {
      case 0:
        return "half,a,record\r\n";
      case 1:
        return "\r\n";
      case 2:
        return "\x1a"
               "after the marker\r\n";
      case 3:
        return std::string(32767, 'L') + "\r\n";
      case 4:
        return "\"never closed";
      default:
        return "lone";
    }
  }

  std::mt19937 random_;
  std::vector<std::string> keys_;
  int recentPercent_ = 0;  ///< of the dates, from the last days
  bool lineEnds_ = false;  ///< every record and line ends in CR LF
  std::string remark_;     ///< added to field 15 of every user
};

TEST(FastRunTest, RandomDirectoriesGiveTheSameRunByteForByte) {
  Generator generate(2026);
  int joined = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Directory d = generate.next(1 + round % 40, 1 + round % 4);
    expectSameRun(d, &joined);
  }
  EXPECT_GT(joined, 150) << "the small budgets join wherever a user is kept";
}

// The spilling join reads the score file in stretches side by side, each
// taken to begin after a line feed near its share of the file: damage in
// the middle of the file, and line feeds inside quotes where stretches are
// taken to begin, give the run of the reading in order.
TEST(FastRunTest, DamageWhereTheScoreFileIsReadSideBySideGivesTheSameRun) {
  // A quoted value with line feeds, wider than a reading window.
  std::string quotedFeeds = "\"";
  for (int i = 0; i < 40; ++i) {
    quotedFeeds += "x\n";
  }
  quotedFeeds += "\"";
  const struct {
    const char* name;
    std::string text;  ///< put in where a stretch is taken to begin
    bool everyStretch;
  } kCases[] = {
      {"line feeds in quotes across every stretch's start",
       "K1," + quotedFeeds + "\r\n", true},
      {"a line feed in a quoted key", "\"K\n1\",v\r\n", true},
      {"the end marker",
       "\x1a"
       "after the marker\r\n",
       false},
      {"an over-long field", std::string(32767, 'L') + "\r\n", false},
      {"a line with a key only, then more lines", "lone\r\n", false},
      {"a quote never closed", "\"never closed\r\n", false},
  };
  Generator generate(77);
  Directory sound = generate.sound(400, 4000, 60);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Directory d = sound;
    // Seven stretches: each begins after a line feed past its seventh.
    std::string damaged;
    std::size_t from = 0;
    for (std::size_t stretch = 1; stretch < 7; ++stretch) {
      if (!c.everyStretch && stretch != 3) {
        continue;
      }
      std::size_t at = d.scores.rfind("\r\n", d.scores.size() / 7 * stretch);
      ASSERT_NE(at, std::string::npos);
      at += 2;
      // Put in at the line before, the text takes the stretch's start
      // (the file grows by less than the text before each).
      damaged += d.scores.substr(from, at - from);
      damaged += c.text;
      from = at;
    }
    damaged += d.scores.substr(from);
    d.scores = damaged;
    Outcome reference = runWith(d, false);
    for (std::uint64_t budget : kSpillBudgets) {
      Outcome spilled =
          expectSameRunWith(d, reference, FastLoopTuning::fine(7), budget);
      EXPECT_TRUE(spilled.joined);
    }
  }
}

// At the production tuning, on files that cross each of its boundaries:
// more than two user windows, several gather batches, read-ahead regions
// on every reader, the writer beside taking over each new file and syncing
// beside it, and a score file read in pieces side by side and indexed on
// many threads; sound, and cut short at the end.
TEST(FastRunTest, ProductionTuningAcrossEveryBoundaryGivesTheSameRun) {
  const FastLoopTuning production;
  Generator generate(2027);
  Directory manyUsers = generate.sound(75000, 25, 46, 220);
  Directory bigScores = generate.sound(12, 1400000, 50);
  ASSERT_GT(manyUsers.users.size(), 2 * kUserWindow);
  ASSERT_GT(bigScores.scores.size(), 2 * kUserWindow);  // pieces of 8 MiB
  Directory usersCut = manyUsers;
  usersCut.users.resize(usersCut.users.size() - 9);
  Directory scoresCut = bigScores;
  scoresCut.scores.resize(scoresCut.scores.size() - 3);
  struct Case {
    const char* what;
    const Directory& d;
    bool manyCarried;  // else many score lines carried
  };
  const Case kCases[] = {
      {"many users", manyUsers, true},
      {"many users, the last record cut", usersCut, true},
      {"a large score file", bigScores, false},
      {"a large score file, its last line cut", scoresCut, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Outcome reference = runWith(c.d, false);
    SCOPED_TRACE(reference.errors);
    // The new file, renamed or not.
    auto written = [&](const char* newName, const char* liveName) {
      const auto& files = reference.files;
      auto renamed = files.find(liveName);
      auto unrenamed = files.find(newName);
      if (unrenamed != files.end()) {
        return unrenamed->second.size();
      }
      return renamed != files.end() ? renamed->second.size() : 0;
    };
    if (c.manyCarried) {
      ASSERT_GT(reference.counts.usersKept, production.gatherBatch);
      ASSERT_GT(written("USER.VLM", "USER.SUC"), kSyncEvery + kOutBlock);
    } else {
      ASSERT_GT(written("SCORE.VLM", "SCORE.SUC"), kSyncEvery + kOutBlock);
    }
    for (unsigned threads : {1u, 4u, 0u}) {
      FastLoopTuning tuning = production;
      tuning.threads = threads;  // 0: every core, as in production
      expectSameRunWith(c.d, reference, tuning);
    }
  }
}

// A spilling run, each call of its spill files failed in turn: a write
// (no room, the file size limit, an I/O error), a read back or the making
// of a file ends the run with its number and one line, wherever it strikes
// (the score lines' feed, the users, the finish, the record's streams),
// the live files as they were and no spill file left open.
TEST(FastRunTest, EverySpillCallFailedEndsTheRunWithItsNumberAndOneLine) {
  auto errorLines = [](const std::string& errors) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < errors.size();) {
      std::size_t end = errors.find('\n', at);
      end = end == std::string::npos ? errors.size() : end;
      lines.push_back(errors.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  };
  Generator generate(61);
  Directory d = generate.sound(40, 300, 60);
  // Small blocks, so that every stage writes and reads spill, and not so
  // many of them that the runs take long.
  const std::uint64_t budget = kRecordLoopFixedMemory + kRunRecordMemory + 8192;
  FastLoopTuning tuning = FastLoopTuning::fine(1);
  // An index that keeps its lines needs more than the budget leaves it; one
  // that reads the file twice would just fit.
  tuning.indexReadTwiceFrom = SIZE_MAX;
  Fault none;
  Outcome reference = runWith(d, true, tuning, budget, &none);
  ASSERT_EQ(reference.status, 0) << reference.errors;
  ASSERT_TRUE(reference.joined);
  const std::vector<std::string> referenceLines = errorLines(reference.errors);

  const std::string noRoom =
      "velmora-maint: cannot write a temporary file in the current "
      "directory: No space left on device; make room there (or give "
      "--temp-dir a place with room) and run again";
  const std::string tooLarge =
      "velmora-maint: cannot write a temporary file in the current "
      "directory: File too large; raise the file size limit (ulimit -f, "
      "LimitFSIZE= of a service) and run again";
  struct Mode {
    std::string kind;
    int error;
    int status;
    std::string line;  ///< empty: any line of the program's
  };
  const Mode kModes[] = {
      {"spillWrite", ENOSPC, 61, noRoom},  {"spillWrite", EFBIG, 61, tooLarge},
      {"spillWrite", EIO, 75, ""},         {"spillRead", EIO, 75, ""},
      {"spillCreate", ENOSPC, 61, noRoom},
  };
  for (const Mode& mode : kModes) {
    int failed = 0;
    for (std::size_t i = 0; i < none.spillCalls.size(); ++i) {
      if (none.spillCalls[i] != mode.kind) {
        continue;
      }
      ++failed;
      SCOPED_TRACE(mode.kind + " " + std::to_string(mode.error) +
                   " at spill call " + std::to_string(i + 1));
      Fault fault;
      fault.spillCall = static_cast<long>(i + 1);
      fault.error = mode.error;
      Outcome o = runWith(d, true, tuning, budget, &fault);
      ASSERT_GT(fault.spillCalls.size(), i);
      ASSERT_EQ(fault.spillCalls[i], mode.kind + "!");
      EXPECT_EQ(o.status, mode.status);
      std::vector<std::string> lines = errorLines(o.errors);
      ASSERT_EQ(lines.size(), referenceLines.size() + 1) << o.errors;
      if (mode.line.empty()) {
        EXPECT_EQ(lines[0].rfind("velmora-maint: ", 0), 0u) << lines[0];
      } else {
        EXPECT_EQ(lines[0], mode.line);
      }
      EXPECT_EQ(o.files.at("user.suc"), d.users);
      EXPECT_EQ(o.files.at("score.suc"), d.scores);
      for (const auto& [name, bytes] : o.files) {
        EXPECT_TRUE(name == "user.suc" || name == "score.suc" ||
                    name == "USER.VLM" || name == "SCORE.VLM")
            << name << " left";
      }
      EXPECT_EQ(fault.spillFilesLeft, 0) << "a spill file left open";
    }
    EXPECT_GT(failed, 0) << mode.kind << " never called";
  }
}

TEST(FastRunTest, AUserFileOfSomeMegabytesGivesTheSameRun) {
  Generator generate(7);
  Directory d = generate.next(50000, 2);
  d.hasScores = true;
  d.textBudget = kDefaultTextBudget;
  ASSERT_GT(d.users.size(), std::size_t{4} << 20);
  expectSameRun(d);
}

TEST(FastRunTest, ChosenFilesGiveTheSameRun) {
  auto user = [](const std::string& name, const std::string& key,
                 const std::string& date) {
    return name + "," + key + ",3,4,5," + date + ",7,8,9,10,11,12,13,14,15\r\n";
  };
  const std::string two =
      user("Ann", "ann", "06-10-2026") + user("Bob", "BOB", "06-12-2026");
  // Bytes the field read drops, more than the fast loop's window holds.
  const std::string padding(std::size_t{20} << 20, '\0');
  struct Case {
    const char* what;
    Directory d;
  };
  const Case kCases[] = {
      {"empty user file", {"", "ann,1\r\n"}},
      {"empty score file", {two, ""}},
      {"no score file", {two, "", false}},
      {"everyone dropped, no score file",
       {user("Old", "o", "01-01-2020"), "", false}},
      {"record cut short", {two + "Cut,short\r\n", "ann,1\r\n"}},
      {"empty line after the last record", {two + "\r\n", "bob,2\r\n"}},
      {"overflowing year", {user("Big", "b", "06-15-9E99"), "b,1\r\n"}},
      {"type mark in the month", {user("Pct", "p", "%-15-2026"), "p,1\r\n"}},
      {"score line without value", {two, "ann,1\r\nbob"}},
      {"over-long score value",
       {two, "bob,1\r\nann," + std::string(40000, 'v') + "\r\n"}},
      {"end marker in the user file",
       {user("Ann", "ann", "06-10-2026") + "\x1a" + "junk", "ann,1\r\n"}},
      {"value to be quoted", {two, "ann,\"1, 2\"\r\n\" bob\",x\r\n"}},
      // Through the join: a key whose lines fill partitions of their own,
      // and a line longer than the window the score file is read in.
      {"one user with thousands of lines",
       {two,
        [] {
          std::string lines;
          for (int i = 0; i < 4000; ++i) {
            lines +=
                (i % 3 == 0 ? "bob," : "Ann,") + std::to_string(i) + "\r\n";
          }
          return lines;
        }()}},
      {"a score line longer than a read window",
       {two, "bob,1\r\nann," + std::string(std::size_t{3} << 20, ' ') +
                 "2\r\nann,3\r\n"}},
      // The fast loop reads such a record field by field and goes on
      // after it.
      {"a record longer than any read window",
       {two + padding + user("Zed", "ann", "06-11-2026") +
            user("Amy", "bob", "06-12-2026"),
        "ann,1\r\nbob,2\r\n"}},
      {"two such records, the last at the file's end",
       {two + padding + user("Zed", "ann", "06-11-2026") + padding +
            user("Amy", "bob", "06-12-2026"),
        "ann,1\r\nbob,2\r\n"}},
      {"many carried users after such a record",
       {two + padding +
            [&user] {
              std::string users;
              for (int i = 0; i < 300; ++i) {
                users += user("U" + std::to_string(i), "k" + std::to_string(i),
                              "06-11-2026");
              }
              return users;
            }(),
        "k7,1\r\nk299,2\r\nann,3\r\n"}},
      {"such a record before the end marker",
       {two + padding + user("Zed", "ann", "06-11-2026") + "\x1a" + "junk",
        "ann,1\r\n"}},
      {"such a record cut short", {two + padding + "Zed,ann,3", "ann,1\r\n"}},
      {"such a record with a damaged date",
       {two + padding + user("Zed", "ann", "%-15-2026") +
            user("Amy", "bob", "06-12-2026"),
        "ann,1\r\n"}},
      {"such a record with an over-long field",
       {two + padding + "Zed," + std::string(40000, 'k') + "\r\n" +
            user("Amy", "bob", "06-12-2026"),
        "ann,1\r\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    expectSameRun(c.d);
  }
}

// The cap and the summary line come after the record loop, from the
// counts both loops keep: the same line, the same status, the same files,
// whether the rotation is held back, goes ahead or a failure strikes first.
TEST(FastRunTest, MaxDropAndTheSummaryLineAreTheSameForBothLoops) {
  auto user = [](const std::string& name, const std::string& key,
                 const std::string& date) {
    return name + "," + key + ",3,4,5," + date + ",7,8,9,10,11,12,13,14,15\r\n";
  };
  // One old user of three, with score lines for all.
  const std::string three = user("Ann", "ann", "06-10-2026") +
                            user("Old", "old", "01-01-2020") +
                            user("Bob", "bob", "06-12-2026");
  const std::string scores = "ann,1\r\nold,2\r\nBOB,3\r\nann,4\r\n";
  struct Case {
    const char* what;
    const char* cap;  ///< as given; null for none
    std::uint64_t units;
    std::uint64_t scale;
    std::string users;
    int status;
  };
  const Case kCases[] = {
      {"no cap", nullptr, 0, 1, three, 0},
      {"held back at 20", "20", 20, 1, three, 100},
      {"held back at 0", "0", 0, 1, three, 100},
      {"held back at 33.3", "33.3", 333, 10, three, 100},
      {"rotated at 33.4", "33.4", 334, 10, three, 0},
      {"rotated at 100", "100", 100, 1, three, 0},
      {"everyone dropped", "50", 50, 1, user("Old", "old", "01-01-2020"), 100},
      {"a damaged date strikes first", "0", 0, 1,
       three + user("Bad", "bad", "%-15-2026"), 13},
      {"a record cut short strikes first", "0", 0, 1, three + "Cut,short\r\n",
       62},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Directory d{c.users, scores};
    if (c.cap != nullptr) {
      d.maxDrop = DropCap{true, c.units, c.scale, c.cap};
    }
    EXPECT_EQ(expectSameRun(d).status, c.status);
  }
}

// The spare list turns a drop into a carry in both loops alike, with the
// same report line, user lines and score lines as a carried user; the rows
// for the archive (name, date, where the record starts, why) and the
// odd-date count are the same too, wherever the records lie.
TEST(FastRunTest, SparedUsersAndTheDroppedRowsAreTheSameForBothLoops) {
  auto line = [](const std::string& name, const std::string& key,
                 const std::string& date) {
    return name + "," + key + ",3,4,5," + date + ",7,8,9,10,11,12,13,14,15\r\n";
  };
  auto lines = [](const std::string& name, const std::string& key,
                  const std::string& date) {
    std::string out = name + "\r\n" + key + "\r\n3\r\n4\r\n5\r\n" + date;
    for (int f = 7; f <= 15; ++f) {
      out += "\r\n" + std::to_string(f);
    }
    return out + "\r\n";
  };
  const std::string users =
      line("Ann", "ann", "06-10-2026") + lines("Old", "old", "01-01-2020") +
      line("\"Kept, Old\"", "kept", "01-01-2020") + lines("none", "none", "") +
      line("Ahead", "ahead", "01-15-2027") + line("Bad", "bad", "xx-yy-zzzz") +
      lines("eve", "eve", "02-30-2026");
  const std::string scores =
      "ann,1\r\nold,2\r\nKEPT,3\r\nnone,4\r\neve,5\r\nkept,6\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> spare;
    std::uint64_t spared;
  };
  const Case kCases[] = {
      {"no list", {}, 0},
      {"a list that names nobody here", {"NOBODY"}, 0},
      {"an old user, one with a comma, an empty date, an odd one",
       {"EVE", "KEPT, OLD", "NONE", "OLD"},
       4},
      {"a recent user spared is just kept", {"ANN"}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Directory d{users, scores};
    d.spare = c.spare;
    Outcome o = expectSameRun(d);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.counts.usersSpared, c.spared);
    EXPECT_EQ(o.counts.usersKept, 1 + c.spared);
    EXPECT_EQ(o.record.spared.size(), c.spared);
  }
  // Spared as if recent: the same files and report as a list of recent
  // users would give.
  Directory spared{line("Old", "old", "01-01-2020"), "old,2\r\n"};
  spared.spare = {"OLD"};
  Directory recent{line("Old", "old", "06-10-2026"), "old,2\r\n"};
  Outcome a = expectSameRun(spared);
  Outcome b = expectSameRun(recent);
  EXPECT_EQ(a.files.at("USER.SUC"), lines("Old", "old", "01-01-2020"));
  EXPECT_EQ(a.files.at("SCORE.SUC"), b.files.at("SCORE.SUC"));
  EXPECT_EQ(a.captured, "Old was printed.\r\n");
  EXPECT_EQ(a.captured, b.captured);

  // Every dropped user listed in file order with where its record starts
  // and why; the odd dates named.
  Outcome all = expectSameRun(Directory{users, scores});
  std::vector<std::pair<std::string, DropReason>> dropped;
  for (const NotedUser& u : all.record.dropped) {
    dropped.emplace_back(u.name, u.reason);
  }
  EXPECT_EQ(dropped, (std::vector<std::pair<std::string, DropReason>>{
                         {"Old", DropReason::monthRule},
                         {"Kept, Old", DropReason::monthRule},
                         {"none", DropReason::unreadableDate},
                         {"Ahead", DropReason::dateAfterToday},
                         {"Bad", DropReason::unreadableDate},
                         {"eve", DropReason::unreadableDate}}));
  EXPECT_EQ(all.record.dropped.at(1).offset,
            line("Ann", "ann", "06-10-2026").size() +
                lines("Old", "old", "01-01-2020").size());
  EXPECT_EQ(all.counts.usersDroppedOddDate, 4u);
  EXPECT_EQ(all.record.oddDates.size(), 4u);
}

// The system reports a failed sync once, to the first sync that asks; the
// fast loop's syncs beside its writes must not swallow that report.
TEST(FastRunTest, ASyncBesideTheWritesThatFailsStopsTheRotation) {
  class FirstSyncFails final : public FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    int sync(int handle) override {
      ++syncs_;
      if (!failed_.exchange(true)) {
        return -EIO;
      }
      return target().sync(handle);
    }
    int syncs() const { return syncs_; }

   private:
    std::atomic<bool> failed_{false};
    std::atomic<int> syncs_{0};
  };
  std::string users;
  for (int i = 0; users.size() < (std::size_t{12} << 20); ++i) {
    users += "User " + std::to_string(i) + ",k" + std::to_string(i) +
             ",3,4,5,06-10-2026,7,8,9,10,11,12,13,14," + std::string(100, 'x') +
             "\r\n";
  }
  ScopedTempDir dir;
  dir.write("user.suc", users);
  dir.write("score.suc", "k1,1\r\n");
  FakePlatform fake;
  fake.clock.reading = ClockReading{2026, 6, 15, 12, 0, 0, 0};
  FirstSyncFails files(*fake.files);
  Platform platform{files, fake.terminal, fake.keyboard, fake.clock,
                    fake.printer};
  RecordLoopChoice loop;
  auto logic = [&](Runtime& rt) { runMaintenanceWith(rt, loop); };
  EXPECT_EQ(programStart(platform, {}, {}, logic, RunOptions{}), 75);
  EXPECT_TRUE(loop.fastRan);
  // The first sync, which failed, was one beside the writes.
  EXPECT_GE(files.syncs(), 2) << "the sync beside the writes ran";
  EXPECT_EQ(dir.read("user.suc"), users) << "nothing was renamed";
  EXPECT_NE(fake.terminal.stderrBytes.find("cannot put USER.VLM on the disk"),
            std::string::npos)
      << fake.terminal.stderrBytes;
}

// The live score file is viewed in place; a page of the view that the
// system could not give (the file cut by another account, the disk failing)
// reads as zeros, so the lines gathered from it are not the file's and the
// run must not make its new files live.
TEST(FastRunTest, AScoreFileViewThatFaultedStopsTheRotation) {
  class FaultedView final : public FileView {
   public:
    FaultedView(std::unique_ptr<FileView> real, const bool& failing)
        : real_(std::move(real)), failing_(failing) {}
    const char* data() const override { return real_->data(); }
    std::size_t size() const override { return real_->size(); }
    bool faulted() const override { return failing_; }

   private:
    std::unique_ptr<FileView> real_;
    const bool& failing_;
  };
  class FaultingViews final : public FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<FileView> view(int handle, std::size_t size,
                                   int* error) override {
      std::unique_ptr<FileView> real = target().view(handle, size, error);
      if (real == nullptr) {
        return nullptr;
      }
      ++views_;
      return std::make_unique<FaultedView>(std::move(real), failing_);
    }
    // The disk fails under the view once the file was read whole: the new
    // score file's channel, opened next, takes a second handle on it.
    int duplicate(int handle) override {
      failing_ = failing_ || views_ > 0;
      return target().duplicate(handle);
    }
    int views() const { return views_; }

   private:
    int views_ = 0;
    bool failing_ = false;
  };
  const std::string users =
      "Ann,ann,3,4,5,06-10-2026,7,8,9,10,11,12,13,14,15\r\n";
  const std::string scores = "ann,1\r\nbob,2\r\n";
  ScopedTempDir dir;
  dir.write("user.suc", users);
  dir.write("score.suc", scores);
  FakePlatform fake;
  fake.clock.reading = ClockReading{2026, 6, 15, 12, 0, 0, 0};
  FaultingViews files(*fake.files);
  Platform platform{files, fake.terminal, fake.keyboard, fake.clock,
                    fake.printer};
  RecordLoopChoice loop;
  auto logic = [&](Runtime& rt) { runMaintenanceWith(rt, loop); };
  EXPECT_EQ(programStart(platform, {}, {}, logic, RunOptions{}), 75);
  EXPECT_TRUE(loop.fastRan);
  EXPECT_EQ(files.views(), 1);
  EXPECT_EQ(dir.read("user.suc"), users) << "nothing was renamed";
  EXPECT_EQ(dir.read("score.suc"), scores);
  EXPECT_NE(fake.terminal.stderrBytes.find("score.suc changed during the run"),
            std::string::npos)
      << fake.terminal.stderrBytes;
}

// Where the index cannot get its memory, the score lines are read per user
// as the plain loop reads them, and the run ends as that loop's run would.
// No real file makes the index alone run out of memory: the score file's
// first open here claims a size no memory holds.
TEST(FastRunTest, AnIndexWithoutMemoryGivesWayToTheSpillJoin) {
  class HugeScoreFile final : public FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    int open(const std::string& name, OpenMode mode) override {
      int handle = target().open(name, mode);
      if (handle >= 0 && name == "score.suc") {
        scoreHandles_.insert(handle);
      }
      return handle;
    }
    int close(int handle) override {
      scoreHandles_.erase(handle);
      return target().close(handle);
    }
    int info(int handle, FileInfo* info) override {
      int status = target().info(handle, info);
      if (status == 0 && scoreHandles_.count(handle) > 0) {
        claim(info);
      }
      return status;
    }
    int lookUp(const std::string& name, bool followLink,
               FileInfo* info) override {
      int status = target().lookUp(name, followLink, info);
      if (status == 0 && name == "score.suc") {
        claim(info);
      }
      return status;
    }
    bool claimed() const { return claimed_; }

   private:
    void claim(FileInfo* info) {
      info->size = std::uint64_t{1} << 56;
      claimed_ = true;
    }
    std::set<int> scoreHandles_;
    bool claimed_ = false;
  };
  auto user = [](const std::string& name, const std::string& key,
                 const std::string& date) {
    return name + "," + key + ",3,4,5," + date + ",7,8,9,10,11,12,13,14,15\r\n";
  };
  Directory d{
      user("Ann", "ann", "06-10-2026") + user("Old", "old", "01-01-2020") +
          user("Bob", "BOB", "06-12-2026") + user("Amy", "Ann", "06-11-2026"),
      "ann,1\r\nold,2\r\nbob,\"3, 4\"\r\nANN,5\r\n"};
  Outcome reference = runWith(d, false);
  ASSERT_EQ(reference.status, 0) << reference.output;
  for (unsigned threads : {1u, 7u}) {
    SCOPED_TRACE(threads);
    ScopedTempDir dir;
    dir.write("user.suc", d.users);
    dir.write("score.suc", d.scores);
    FakePlatform fake;
    fake.clock.reading = ClockReading{2026, 6, 15, 12, 0, 0, 0};
    HugeScoreFile files(*fake.files);
    Platform platform{files, fake.terminal, fake.keyboard, fake.clock,
                      fake.printer};
    RecordLoopChoice loop;
    loop.tuning = FastLoopTuning::fine(threads);
    auto logic = [&](Runtime& rt) { runMaintenanceWith(rt, loop); };
    int status = programStart(platform, {}, {}, logic, RunOptions{});
    ASSERT_TRUE(files.claimed()) << "the score file was opened";
    EXPECT_TRUE(loop.scoresJoined) << "never the reading per user";
    EXPECT_EQ(status, reference.status);
    EXPECT_EQ(fake.terminal.stdoutBytes, reference.output);
    EXPECT_EQ(fake.terminal.stderrBytes, reference.errors);
    std::map<std::string, std::string> files_;
    for (const std::string& name : dir.names()) {
      files_[name] = dir.read(name);
    }
    EXPECT_EQ(files_, reference.files);
  }
}

}  // namespace
