// --dry-run end to end: it shows what a real run on the same files shows,
// changing nothing, copying nothing and leaving nothing when killed, and it
// needs only to read the directory.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/options_kit.h"

namespace {

TEST(OptionsE2eTest, DryRunShowsTheRealReportAndChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> tail;
    Files extra;  // beside the live files, or instead of them
    bool withLiveFiles;
    int status;
    std::vector<std::string> renames;
  };
  const std::vector<std::string> kAllRenames = {
      "dry run: user.suc would become USER.TCR",
      "dry run: USER.VLM would become USER.SUC",
      "dry run: score.suc would become SCORE.TCR",
      "dry run: SCORE.VLM would become SCORE.SUC"};
  const Case kCases[] = {
      {"a normal run", {}, {}, true, 0, kAllRenames},
      {"a tail that is not TEST, after --",
       {"--", "TESTING"},
       {},
       true,
       0,
       kAllRenames},
      {"backups left by an earlier run",
       {},
       {{"user.tcr", "old users\r\n"}, {"SCORE.TCR", "old scores\r\n"}},
       true,
       58,
       {"dry run: nothing would be renamed"}},
      // Every name the renames need is looked at before the first one.
      {"only a score backup left",
       {},
       {{"score.tcr", "old scores\r\n"}},
       true,
       58,
       {"dry run: nothing would be renamed"}},
      {"no user file",
       {},
       {{"score.suc", "a,1\r\n"}},
       false,
       53,
       {"dry run: nothing would be renamed"}},
      {"stored names in mixed case and a stale new file",
       {},
       {{"User.Suc", liveFiles()["user.suc"]},
        {"Score.Suc", liveFiles()["score.suc"]},
        {"user.vlm", userRecord("Stale", "st", dateDaysAgo(0))}},
       false,
       0,
       {"dry run: User.Suc would become USER.TCR",
        "dry run: USER.VLM would become USER.SUC",
        "dry run: Score.Suc would become SCORE.TCR",
        "dry run: SCORE.VLM would become SCORE.SUC"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Files files = c.withLiveFiles ? liveFiles() : Files{};
    files.insert(c.extra.begin(), c.extra.end());
    files["notes.txt"] = "not one of the six\r\n";
    const std::vector<std::string>& tail = c.tail;

    TestDirectory previewed;
    writeAll(previewed, files);
    Files before = previewed.snapshot();
    std::vector<std::string> arguments = {"--dry-run"};
    arguments.insert(arguments.end(), tail.begin(), tail.end());
    RunResult dry = previewed.run(arguments);

    TestDirectory real;
    writeAll(real, files);
    RunResult actual = real.run(tail);

    EXPECT_EQ(previewed.snapshot(), before) << "every byte and name kept";
    EXPECT_EQ(dry.status, c.status);
    EXPECT_EQ(dry.status, actual.status);
    auto [shown, trailer] = splitTrailer(dry.output);
    EXPECT_EQ(shown, actual.output) << "the same frame, report and failure";
    EXPECT_EQ(splitTrailer(actual.output).second.size(), 0u);

    std::vector<std::string> expected = c.renames;
    std::string state = "dry run: the files would then be";
    bool first = true;
    for (const auto& [name, bytes] : real.snapshot()) {
      if (name == "notes.txt") {
        continue;
      }
      state += (first ? " " : ", ") + name + " (" +
               std::to_string(bytes.size()) + " bytes)";
      first = false;
    }
    expected.push_back(state);
    expected.push_back("dry run: no file of this directory was changed");
    EXPECT_EQ(trailer, expected);
    EXPECT_EQ(dry.output.substr(dry.output.size() - 2), "\r\n");
  }
}

// A dry run reads the live files where they are and writes what the run
// would write into files with no name: no copy of the data anywhere, and
// nothing left when it is killed half way.
TEST(OptionsE2eTest, DryRunCopiesNothingAndLeavesNothingWhenKilled) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  Files before = dir.snapshot();
  TempDirectory temporary("velmora-tmpdir");
  StartedRun started = startRun(dir.path(), {"--dry-run", "TEST"},
                                {"TMPDIR=" + temporary.path()});
  ASSERT_TRUE(waitForOutput(started, " was printed."));

  EXPECT_EQ(dir.snapshot(), before) << "the preview shows in the directory";
  EXPECT_TRUE(temporary.names().empty()) << "the preview copied the data";
  ASSERT_EQ(kill(started.pid, SIGKILL), 0);
  RunResult killed = finishRun(started);
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_EQ(dir.snapshot(), before);
  EXPECT_TRUE(temporary.names().empty());
}

// Users with many score lines each, beyond what --memory 21M keeps in
// memory, so that the score lines go through temporary files.
Files spillingFiles() {
  Files files;
  constexpr int kUsers = 20000;
  for (int i = 0; i < kUsers; ++i) {
    files["user.suc"] += userRecord("User" + std::to_string(i),
                                    "key" + std::to_string(i), dateDaysAgo(1));
  }
  for (int line = 0; line < 12; ++line) {
    for (int i = kUsers - 1; i >= 0; --i) {
      files["score.suc"] += "KEY" + std::to_string(i) + "," +
                            std::to_string(line * 7919 + i) + "\r\n";
    }
  }
  return files;
}

// The directory at `path` again at `at`, read-only, for the object's life.
class ReadOnlyBindMount {
 public:
  ReadOnlyBindMount(const std::string& path, const std::string& at) : at_(at) {
    if (geteuid() != 0) {
      error_ = "needs root to bind-mount a directory";
    } else if (mount(path.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) !=
               0) {
      error_ = std::string("mount --bind: ") + std::strerror(errno);
    } else {
      mounted_ = true;
      if (mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                nullptr) != 0) {
        error_ =
            std::string("mount -o remount,bind,ro: ") + std::strerror(errno);
      }
    }
  }
  ~ReadOnlyBindMount() {
    if (mounted_) {
      umount2(at_.c_str(), MNT_DETACH);
    }
  }
  ReadOnlyBindMount(const ReadOnlyBindMount&) = delete;
  ReadOnlyBindMount& operator=(const ReadOnlyBindMount&) = delete;
  /// Why the directory is not there read-only, or "".
  const std::string& error() const { return error_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

// A preview needs only to read the directory. Run in `place` (the files of
// `previewed`, seen there) by an account that may not write it, the dry run
// shows a real run's report and rotation, changes nothing, writes its files
// in TMPDIR with no name, and says that a real run needs to write here.
void expectPreviewWithReadAccessOnly(const TestDirectory& previewed,
                                     const std::string& place,
                                     const std::function<bool()>& asAccount,
                                     const std::vector<std::string>& options,
                                     const std::string& refusal) {
  Files before = previewed.snapshot();
  TempDirectory temporary("velmora-tmpdir");
  ASSERT_EQ(chmod(temporary.path().c_str(), 01777), 0);
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.begin(), "--dry-run");

  RunResult dry = finishRun(
      startRun(place, arguments, {"TMPDIR=" + temporary.path()}, asAccount));
  TestDirectory real;
  writeAll(real, before);
  RunResult actual = real.run(options);

  ASSERT_NE(dry.status, 127) << "the child could not become the account";
  EXPECT_EQ(dry.status, 0) << dry.errors;
  ASSERT_EQ(actual.status, 0) << actual.errors;
  auto [shown, trailer] = splitTrailer(dry.output);
  EXPECT_EQ(shown, actual.output) << "the same frame and report";
  ASSERT_EQ(trailer.size(), 6u) << dry.output;
  EXPECT_EQ(trailer[0], "dry run: user.suc would become USER.TCR");
  EXPECT_EQ(trailer[3], "dry run: SCORE.VLM would become SCORE.SUC");
  EXPECT_EQ(previewed.snapshot(), before) << "every byte and name kept";
  EXPECT_TRUE(temporary.names().empty()) << "the preview left files behind";
  std::vector<std::string> said = errorLines(dry.errors);
  ASSERT_EQ(said.size(), 2u) << dry.errors;
  std::string summary = errorLines(actual.errors).at(0);
  EXPECT_EQ(said[0], summary.substr(0, summary.rfind("; ")) +
                         "; would rotate (dry run)");
  EXPECT_EQ(said[1],
            "velmora-maint: dry run: this account cannot write "
            "this directory (" +
                refusal + "); a real run must be able to");
}

TEST(OptionsE2eTest, DryRunNeedsOnlyToReadTheDirectory) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the binary as nobody";
  }
  for (bool spilling : {false, true}) {
    SCOPED_TRACE(spilling ? "score lines through temporary files"
                          : "score lines in memory");
    TestDirectory previewed;
    writeAll(previewed, spilling ? spillingFiles() : liveFiles());
    // Root's directory and files, as a sysop's account finds them.
    ASSERT_EQ(chmod(previewed.path().c_str(), 0755), 0);
    for (const std::string& name : previewed.names()) {
      ASSERT_EQ(chmod((previewed.path() + "/" + name).c_str(), 0644), 0);
    }
    TempDirectory bin("velmora-bin");
    const std::string binary = binaryCopyIn(bin);
    expectPreviewWithReadAccessOnly(
        previewed, previewed.path(),
        [&binary] {
          return setenv("VELMORA_BINARY", binary.c_str(), 1) == 0 &&
                 setgid(65534) == 0 && setuid(65534) == 0;
        },
        spilling ? std::vector<std::string>{"--memory", "21M"}
                 : std::vector<std::string>{},
        "Permission denied");
  }
}

TEST(OptionsE2eTest, DryRunWorksOnAReadOnlyMount) {
  for (bool spilling : {false, true}) {
    SCOPED_TRACE(spilling ? "score lines through temporary files"
                          : "score lines in memory");
    TestDirectory previewed;
    writeAll(previewed, spilling ? spillingFiles() : liveFiles());
    TempDirectory at("velmora-ro");
    ReadOnlyBindMount readOnly(previewed.path(), at.path());
    if (!readOnly.error().empty()) {
      GTEST_SKIP() << "cannot mount the directory read-only here: "
                   << readOnly.error();
    }
    expectPreviewWithReadAccessOnly(
        previewed, at.path(), {},
        spilling ? std::vector<std::string>{"--memory", "21M"}
                 : std::vector<std::string>{},
        "Read-only file system");
  }
}

}  // namespace
