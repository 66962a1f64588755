// The fast record loop where the system fails it: each call of its spill
// files failed in turn, a sync beside its writes that fails, and an index
// that cannot get its memory; each run ends with its number and line, the
// live files as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "maintenance/common/memory_budget.h"
#include "maintenance/fast_run.h"
#include "platform/file_system_wrapper.h"
#include "services/runtime/program.h"
#include "testing/fake_platform.h"
#include "testing/fast_run_testing.h"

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

namespace {

using namespace fast_run_testing;

// Runs the maintenance through `files` (a wrapper of `fake`'s) on 15 June
// 2026, checks that the fast loop ran, and gives the exit status.
int runFastThrough(FileSystem& files, FakePlatform& fake) {
  fake.clock.reading = ClockReading{2026, 6, 15, 12, 0, 0, 0};
  Platform platform{files, fake.terminal, fake.keyboard, fake.clock,
                    fake.printer};
  RecordLoopChoice loop;
  auto logic = [&](Runtime& rt) { runMaintenanceWith(rt, loop); };
  int status = programStart(platform, {}, {}, logic, RunOptions{});
  EXPECT_TRUE(loop.fastRan);
  return status;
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
  FirstSyncFails files(*fake.files);
  EXPECT_EQ(runFastThrough(files, fake), 75);
  // The first sync, which failed, was one beside the writes.
  EXPECT_GE(files.syncs(), 2) << "the sync beside the writes ran";
  EXPECT_EQ(dir.read("user.suc"), users) << "nothing was renamed";
  EXPECT_NE(fake.terminal.stderrBytes.find("cannot put USER.VLM on the disk"),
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
  FaultingViews files(*fake.files);
  EXPECT_EQ(runFastThrough(files, fake), 75);
  EXPECT_EQ(files.views(), 1);
  EXPECT_EQ(dir.read("user.suc"), users) << "nothing was renamed";
  EXPECT_EQ(dir.read("score.suc"), scores);
  EXPECT_NE(fake.terminal.stderrBytes.find("score.suc changed during the run"),
            std::string::npos)
      << fake.terminal.stderrBytes;
}

}  // namespace
