#include "testing/fast_run_testing.h"

#include <atomic>
#include <set>

#include "platform/file_system_wrapper.h"
#include "services/runtime/program.h"
#include "testing/failing_file_system.h"
#include "testing/fake_platform.h"

// Rows shown whole.
std::ostream& operator<<(std::ostream& out, const NotedUser& u) {
  return out << "{" << u.name << ", " << u.date << ", " << u.offset << ", "
             << static_cast<int>(u.reason) << "}";
}

namespace fast_run_testing {
namespace {

// The memory of the record's streams in these runs: small, so that what
// they note goes through their spill files.
constexpr std::size_t kRecordSpoolMemory = 256;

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

}  // namespace

Outcome runWith(const Directory& d, bool fastAllowed,
                const FastLoopTuning& tuning, std::uint64_t memoryBudget,
                Fault* fault) {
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
                          std::uint64_t memoryBudget) {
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
  // Once by the fast loop (twice where the index gave way to the join) and
  // by the checks around the rotation: reading it per carried user would
  // open it hundreds of times in the case of many users after a long
  // record. Where the text space may run out the loop of the reference
  // runs, which reads it for each carried user.
  if (fast.fast) {
    EXPECT_LT(fast.scoreOpens, 8) << "the live score file read once";
  }
  return fast;
}

Outcome expectSameRun(const Directory& d, int* joined) {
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

}  // namespace fast_run_testing
