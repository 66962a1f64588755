// The tool's options, end to end: --help and --version touch nothing, a
// command line with a typo is refused before any file is touched, and
// --dry-run shows what a real run on the same files shows, changing nothing.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "gtest/gtest.h"
#include "testing/tmpfs_mount.h"
#include "tests/support/e2e.h"

namespace {

using Files = std::map<std::string, std::string>;

// Runs the binary with its options in throwaway directories and compares exit status, screen,
// standard error and directory snapshots with what is expected. The usual input is liveFiles(),
// three users of whom one is old enough to be dropped. Dry runs are checked against a real run on
// the same files: splitTrailer() takes off the lines that the dry run adds, and the rest must be
// equal. Later tests cover the archive, the drop limit, temporary files, the summary and the
// system log. Cases that need root, a mount or a second filesystem are skipped where the machine
// does not offer it.
const std::string kTrailerPrefix = "dry run: ";

// Bob's date is three months back, so he is dropped and his score line with him: of the four score
// lines ann,1, cleo,3 and ann,4 are carried, 22 of 29 bytes. A fresh map is returned, so callers
// may change it freely.
Files liveFiles() {
  return {
      {"user.suc", userRecord("Anna", "ann", dateDaysAgo(0)) +
                       userRecord("Bob", "bob", dateMonthsFromToday(-3, 1)) +
                       userRecord("Cleo", "cleo", dateDaysAgo(2))},
      {"score.suc", "ann,1\r\nbob,2\r\ncleo,3\r\nann,4\r\n"}};
}

void writeAll(const TestDirectory& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    dir.write(name, bytes);
  }
}

// The output without the dry run's own lines, and those lines.
std::pair<std::string, std::vector<std::string>> splitTrailer(
    const std::string& output) {
  // The first dry-run line marks the cut, so the trailer must come after the screen and report.
  // Output without one is returned whole with an empty list.
  std::size_t at = output.find(kTrailerPrefix);
  if (at == std::string::npos) {
    return {output, {}};
  }
  return {output.substr(0, at), outputLines(output.substr(at))};
}

// A command line refused with status 2 and its complaint, before anything
// in the directory is touched.
void expectRefusedTouchingNothing(const TestDirectory& dir,
                                  const std::vector<std::string>& arguments,
                                  const std::string& complaint) {
  Files before = dir.snapshot();

  RunResult result = dir.run(arguments);

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "") << "no frame, no report";
  EXPECT_EQ(result.errors,
            "velmora-maint: " + complaint + "\nTry 'velmora-maint --help'.\n");
  EXPECT_EQ(dir.snapshot(), before) << "every byte and name kept";
}

TEST(OptionsE2eTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    const char* option;
    std::string begins;
  };
  const Case kCases[] = {
      {"--help", "Usage: velmora-maint [OPTION]... [--] [TEST]\n"},
      {"-h", "Usage: velmora-maint [OPTION]... [--] [TEST]\n"},
      {"--version", std::string("velmora-maint ") + VELMORA_VERSION + "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.option);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    Files before = dir.snapshot();

    RunResult result = dir.run({c.option});

    EXPECT_EQ(result.status, 0);
    // rfind() from position 0 can match at the very start alone, so 0 means that the output begins
    // with the text.
    EXPECT_EQ(result.output.rfind(c.begins, 0), 0u) << result.output;
    EXPECT_EQ(dir.snapshot(), before);
  }

  // Without a user file a normal run ends with status 53, so 0 shows that the version is printed
  // without looking for one.
  TestDirectory empty;
  EXPECT_EQ(empty.run({"--version"}).status, 0);
  EXPECT_TRUE(empty.snapshot().empty()) << "no file is created";
}

TEST(OptionsE2eTest, TyposAreRefusedBeforeAnyFileIsTouched) {
  struct Case {
    std::vector<std::string> arguments;
    const char* complaint;
  };
  // The complaint names the first word at fault: in "--dry-run -n" the valid option passes and -n
  // is reported.
  const Case kCases[] = {
      {{"--dryrun"}, "unknown option '--dryrun'; did you mean --dry-run?"},
      {{"-n"}, "unknown option '-n'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--dry-run", "-n"}, "unknown option '-n'"},
      // The dashes forgotten: the run would ignore the word and purge.
      {{"dry-run"}, "unexpected word 'dry-run'; did you mean --dry-run?"},
      {{"--max-drop", "50", "dryrun"},
       "unexpected word 'dryrun'; did you mean --dry-run?"},
      {{"now"},
       "unexpected word 'now': the only word taken is TEST (after -- the "
       "rest is passed as it stands)"},
      {{"TEST", "me"},
       "unexpected word 'me' after TEST: the only word taken is TEST (after "
       "-- the rest is passed as it stands)"},
      {{"--version=2"}, "option '--version' takes no value"},
      {{"TEST", "--dry-run"},
       "option '--dry-run' must come before the command tail (after -- it is "
       "part of the tail)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.complaint);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    // A normal run replaces a stale new file; a refused one must leave even this as it was.
    dir.write("USER.VLM", "left over\r\n");
    expectRefusedTouchingNothing(dir, c.arguments, c.complaint);
  }
}

TEST(OptionsE2eTest, DoubleDashPassesTheRestAsTheTailAndOptionsCombine) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  Files live = liveFiles();

  // -x after -- is only a tail that is not TEST: a normal run.
  RunResult tail = dir.run({"--", "-x"});
  EXPECT_EQ(tail.status, 0) << tail.errors;
  EXPECT_EQ(dir.read("USER.TCR"), live["user.suc"]);
  EXPECT_EQ(reportLines(tail.output).size(), 3u);

  TestDirectory previewed;
  writeAll(previewed, liveFiles());
  Files before = previewed.snapshot();
  // Help and version win over whatever else is given, even over a slip that stands before them and
  // would alone be refused with status 2. A list needs at least two words, since the trace below
  // reads arguments[1].
  const std::pair<std::vector<std::string>, std::string> kCombined[] = {
      {{"--dry-run", "-h"}, "Usage: "},
      {{"-h", "--dry-run", "--", "-x"}, "Usage: "},
      {{"--version", "--dry-run"}, "velmora-maint "},
      // Whatever else is on the line, a slip or a stray word included.
      {{"--help", "-x"}, "Usage: "},
      {{"-x", "--help"}, "Usage: "},
      {{"dry-run", "-h"}, "Usage: "},
      {{"-x", "--version"}, "velmora-maint "},
      {{"--max-drop", "abc", "--version"}, "velmora-maint "},
  };
  for (const auto& [arguments, begins] : kCombined) {
    SCOPED_TRACE(arguments.front() + " " + arguments[1]);
    RunResult result = previewed.run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.rfind(begins, 0), 0u) << result.output;
    EXPECT_EQ(previewed.snapshot(), before);
  }
  // Before the double dash --dry-run is still an option; the -x after it is tail, so no complaint
  // comes and the preview runs.
  RunResult dry = previewed.run({"--dry-run", "--", "-x"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.output.find("dry run: user.suc would become USER.TCR"),
            std::string::npos);
  EXPECT_EQ(previewed.snapshot(), before);
}

// Previews and really runs the same files in two directories, then builds the end of the expected
// trailer from what the real run left behind, so the preview is held to the outcome and not to a
// fixed text.
TEST(OptionsE2eTest, DryRunShowsTheRealReportAndChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> tail;
    Files extra;  // beside the live files, or instead of them
    bool withLiveFiles;
    int status;
    std::vector<std::string> renames;
  };
  // The order is that of the renames: in each pair the live file becomes the backup before the new
  // file takes its name, which would otherwise still be in use.
  const std::vector<std::string> kAllRenames = {
      "dry run: user.suc would become USER.TCR",
      "dry run: USER.VLM would become USER.SUC",
      "dry run: score.suc would become SCORE.TCR",
      "dry run: SCORE.VLM would become SCORE.SUC"};
  // The renames are written out by hand for each case. Status 58 stands for a backup in the way,
  // 53 for a missing user file; in both the preview says that nothing would be renamed.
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
    // insert() keeps an entry already there, so an extra file under a live file's exact name would
    // be ignored; the cases that replace the live files switch them off instead.
    Files files = c.withLiveFiles ? liveFiles() : Files{};
    files.insert(c.extra.begin(), c.extra.end());
    // A file the run has no business with: it must survive the preview, and the size list leaves
    // it out.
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
    // In the normal run this gives "SCORE.SUC (22 bytes), SCORE.TCR (29 bytes)" and then the two
    // user files, in the map's byte order. After a failure it lists what the real run left, which
    // may include new files that were not renamed.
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

}  // namespace

namespace {

// A dry run reads the live files where they are and writes what the run
// would write into files with no name: no copy of the data anywhere, and
// nothing left when it is killed half way.
TEST(OptionsE2eTest, DryRunCopiesNothingAndLeavesNothingWhenKilled) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  Files before = dir.snapshot();
  // A TMPDIR of its own, empty at the start, makes a copy written there visible at once.
  TempDirectory temporary("velmora-tmpdir");
  // TEST puts a pause after a carried user, so the run is still busy when the directory is looked
  // at and the kill arrives.
  StartedRun started = startRun(dir.path(), {"--dry-run", "TEST"},
                                {"TMPDIR=" + temporary.path()});
  ASSERT_TRUE(waitForOutput(started, " was printed."));

  EXPECT_EQ(dir.snapshot(), before) << "the preview shows in the directory";
  EXPECT_TRUE(temporary.names().empty()) << "the preview copied the data";
  // SIGKILL cannot be caught, so the program gets no chance to clean up; what it wrote must
  // already be without a name.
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
  // Twelve passes over 20000 users make 240000 lines. A pass goes through the users backwards, so
  // one user's lines lie 20000 lines apart. The values differ within a user: the first pass opens
  // with KEY19999,19999 and the second with KEY19999,27918.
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
  // A bind mount ignores the read-only flag when it is made, so a second call remounts it
  // read-only. A failure leaves its reason in error_ instead of throwing, and the caller skips the
  // test on it.
  ReadOnlyBindMount(const std::string& path, const std::string& at) : at_(at) {
    if (geteuid() != 0) {
      error_ = "needs root to bind-mount a directory";
    } else if (mount(path.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) !=
               0) {
      error_ = std::string("mount --bind: ") + std::strerror(errno);
    } else {
      // Set before the remount: when that one fails the directory is still mounted and the
      // destructor must take it off.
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
      // MNT_DETACH takes the mount out of the tree at once, even while something still uses it; a
      // plain unmount would fail as busy.
      umount2(at_.c_str(), MNT_DETACH);
    }
  }
  // A copy would unmount the same place a second time in its destructor.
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
  // World-writable, so that an account other than the directory's owner can create its temporary
  // files here.
  ASSERT_EQ(chmod(temporary.path().c_str(), 01777), 0);
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.begin(), "--dry-run");

  // asAccount runs in the child. Status 127 says that the child could not get ready, and then the
  // output would tell nothing about the preview.
  RunResult dry = finishRun(
      startRun(place, arguments, {"TMPDIR=" + temporary.path()}, asAccount));
  // The real run needs a directory it can write, so it gets the same bytes in one of its own.
  TestDirectory real;
  writeAll(real, before);
  RunResult actual = real.run(options);

  ASSERT_NE(dry.status, 127) << "the child could not become the account";
  EXPECT_EQ(dry.status, 0) << dry.errors;
  ASSERT_EQ(actual.status, 0) << actual.errors;
  auto [shown, trailer] = splitTrailer(dry.output);
  EXPECT_EQ(shown, actual.output) << "the same frame and report";
  // Four renames, the list of resulting files and the closing line make six.
  ASSERT_EQ(trailer.size(), 6u) << dry.output;
  EXPECT_EQ(trailer[0], "dry run: user.suc would become USER.TCR");
  EXPECT_EQ(trailer[3], "dry run: SCORE.VLM would become SCORE.SUC");
  EXPECT_EQ(previewed.snapshot(), before) << "every byte and name kept";
  EXPECT_TRUE(temporary.names().empty()) << "the preview left files behind";
  std::vector<std::string> said = errorLines(dry.errors);
  ASSERT_EQ(said.size(), 2u) << dry.errors;
  std::string summary = errorLines(actual.errors).at(0);
  // The real summary ends in "; rotated". Cutting at the last "; " keeps the counts and lets the
  // preview's own ending follow, so the counts must agree.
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
  // The second round repeats the check with input beyond what the 21M budget keeps in memory, so
  // the account has to create files for the score lines as well.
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
    // The binary runs from a copy in a directory of its own, and the child is told of it through
    // VELMORA_BINARY.
    TempDirectory bin("velmora-bin");
    const std::string binary = binaryCopyIn(bin);
    expectPreviewWithReadAccessOnly(
        previewed, previewed.path(),
        [&binary] {
          // The group is given up before the user: once the user id is no longer root's, setgid()
          // would be refused.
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
    // Declared before the mount, so destroyed after it: the place is unmounted before the object
    // that holds the folder goes.
    TempDirectory at("velmora-ro");
    ReadOnlyBindMount readOnly(previewed.path(), at.path());
    if (!readOnly.error().empty()) {
      GTEST_SKIP() << "cannot mount the directory read-only here: "
                   << readOnly.error();
    }
    // No change of account is asked for: a read-only mount refuses root's writes too, which is why
    // the expected reason differs from the one for nobody.
    expectPreviewWithReadAccessOnly(
        previewed, at.path(), {},
        spilling ? std::vector<std::string>{"--memory", "21M"}
                 : std::vector<std::string>{},
        "Read-only file system");
  }
}

// Four runs in a row on one directory: with the archive, without it, stopped by the backups that
// one left, and with the archive again. Snapshots taken between them tell which generation of the
// user file must turn up in which folder.
TEST(ArchiveE2eTest, MonthlyRunsMoveTheBackupsAsideAndNeverReplaceOne) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  Files first = liveFiles();
  const std::vector<std::string> archive = {"--archive", "old/velmora"};
  const std::string dated = dir.path() + "/old/velmora/" + todayFolderName();

  // Each run's backups go into the archive right after its rotation, with
  // the users it dropped and its report.
  RunResult january = dir.run(archive);
  ASSERT_EQ(january.status, 0) << january.errors;
  EXPECT_EQ(january.errors,
            "velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score lines "
            "carried; rotated\n");
  EXPECT_EQ(
      filesIn(dated),
      (Files{{"USER.TCR", first["user.suc"]},
             {"SCORE.TCR", first["score.suc"]},
             {"dropped.csv", "name,record date,line,reason\r\nBob," +
                                 dateMonthsFromToday(-3, 1) +
                                 ",16,month rule\r\n"},
             {"report.txt",
              "Anna was printed.\r\nBob was not printed with a date of " +
                  dateMonthsFromToday(-3, 1) + ".\r\nCleo was printed.\r\n"},
             {"manifest.txt", manifestOf(dir)}}))
      << "the first backups, in full, and the record of the run";
  EXPECT_FALSE(dir.exists("USER.TCR") || dir.exists("SCORE.TCR"));
  Files afterJanuary = dir.snapshot();
  EXPECT_EQ(reportLines(january.output),
            (std::vector<std::string>{"Anna was printed.",
                                      "Bob was not printed with a date of " +
                                          dateMonthsFromToday(-3, 1) + ".",
                                      "Cleo was printed."}));

  // A run without the option leaves its backups here, and the next one
  // meets them, as ever.
  RunResult plain = dir.run();
  EXPECT_EQ(plain.status, 0) << plain.errors;
  // Taken before the blocked run, because the last run's own backup must equal this USER.SUC.
  Files afterPlain = dir.snapshot();
  RunResult blocked = dir.run();
  EXPECT_EQ(blocked.status, 58);
  EXPECT_EQ(errorLines(blocked.errors).at(0),
            "velmora-maint: cannot rename USER.SUC to USER.TCR: USER.TCR "
            "already exists (a backup of an earlier run); move it away or use "
            "--archive DIR");

  // Backups found at the start go first, into the folder of the day they
  // were made (on the real clock today, so taken: -2); this run's own into
  // the next free folder of today.
  const std::string root = dir.path() + "/old/velmora/";
  // Read before the next run, which moves the file away; the name depends on the day the file was
  // changed.
  const std::string madeDay = changeDayFolderName(dir.path() + "/USER.TCR");
  const std::string found =
      root + madeDay + (root + madeDay == dated ? "-2" : "");
  // The first run took the dated folder. If the found backups were made that same day they get -2
  // and this run's own -3; if they were made on another day they take that day's folder, and this
  // run's own get -2.
  const std::string own = dated + (found == dated + "-2" ? "-3" : "-2");
  RunResult again = dir.run(archive);
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(filesIn(dated).at("USER.TCR"), first["user.suc"]);
  // The plain run turned the first run's USER.SUC into its backup, so that is what the archive
  // must now hold.
  EXPECT_EQ(filesIn(found), (Files{{"USER.TCR", afterJanuary["USER.SUC"]},
                                   {"SCORE.TCR", afterJanuary["SCORE.SUC"]}}));
  EXPECT_EQ(filesIn(own).at("USER.TCR"), afterPlain["USER.SUC"]);
  // No user was dropped this time, and the table still has its header line.
  EXPECT_EQ(filesIn(own).at("dropped.csv"), "name,record date,line,reason\r\n");
  EXPECT_EQ(
      reportLines(again.output),
      (std::vector<std::string>{"Anna was printed.", "Cleo was printed."}))
      << "a normal run over the users the first one kept";
}

TEST(ArchiveE2eTest, AFolderOnAnotherFilesystemIsRefusedBeforeAnythingMoves) {
  struct stat tmp;
  struct stat shm;
  TestDirectory dir;
  // A different st_dev means a different filesystem; with equal ones the rename would work and
  // there would be nothing to refuse.
  if (stat(dir.path().c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0 ||
      tmp.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second filesystem at /dev/shm";
  }
  writeAll(dir, liveFiles());
  dir.write("user.tcr", "old users\r\n");
  dir.write("SCORE.TCR", "old scores\r\n");
  Files before = dir.snapshot();
  const std::string elsewhere = "/dev/shm/velmora-e2e-no-such/archive";

  // The preview goes first and leaves the directory alone, so the real run meets the same files.
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    std::vector<std::string> arguments = {"--archive", elsewhere};
    if (dry) {
      arguments.insert(arguments.begin(), "--dry-run");
    }
    RunResult result = dir.run(arguments);

    EXPECT_EQ(result.status, 74);
    EXPECT_EQ(failureLine(result.output), "Rename across disks");
    EXPECT_EQ(reportLines(result.output), std::vector<std::string>{})
        << "refused before the screen";
    EXPECT_EQ(result.errors,
              "velmora-maint: --archive " + elsewhere +
                  ": /dev/shm is on another filesystem than the current "
                  "directory, and a rename cannot move the backups there; "
                  "name a folder on the same filesystem (nothing was "
                  "moved)\n");
    EXPECT_EQ(dir.snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/velmora-e2e-no-such"));
  }

  // The first month of a cron job has no backups yet: it tells all the
  // same, instead of the second month.
  TestDirectory first;
  writeAll(first, liveFiles());
  Files live = first.snapshot();
  RunResult result = first.run({"--archive", elsewhere});
  EXPECT_EQ(result.status, 74);
  EXPECT_EQ(errorLines(result.errors).at(0),
            "velmora-maint: --archive " + elsewhere +
                ": /dev/shm is on another filesystem than the current "
                "directory, and a rename cannot move the backups there; name "
                "a folder on the same filesystem (nothing was moved)");
  EXPECT_EQ(first.snapshot(), live);
}

TEST(ArchiveE2eTest, DryRunSaysWhatWouldMoveAndMovesNothing) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  dir.write("user.tcr", "old users\r\n");
  dir.write("SCORE.TCR", "old scores\r\n");
  Files before = dir.snapshot();

  // The folder "old" does not exist yet, so both it and the dated one inside it are announced as
  // new.
  RunResult dry = dir.run({"--dry-run", "--archive", "old"});

  EXPECT_EQ(dry.status, 0) << dry.errors;
  EXPECT_EQ(dir.snapshot(), before) << "nothing moved, no folder made";
  // The folder as given: the dry run is where the run would be.
  const std::string folder = "old";
  // Found backups go into the folder of the day they were made.
  const std::string dated =
      folder + "/" + changeDayFolderName(dir.path() + "/user.tcr");
  std::vector<std::string> trailer = splitTrailer(dry.output).second;
  // Guards the iterator arithmetic below; the trailer goes on after the five lines compared there.
  ASSERT_GE(trailer.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(trailer.begin(), trailer.begin() + 5),
            (std::vector<std::string>{
                "dry run: folder " + folder + " would be made",
                "dry run: folder " + dated + " would be made",
                "dry run: SCORE.TCR would move to " + dated + "/SCORE.TCR",
                "dry run: user.tcr would move to " + dated + "/user.tcr",
                "dry run: user.suc would become USER.TCR"}));

  // And the real run does just that.
  RunResult real = dir.run({"--archive", "old"});
  EXPECT_EQ(real.status, 0) << real.errors;
  // Just the two found backups: the run's own go into another folder, as this one is taken by
  // then.
  EXPECT_EQ(
      filesIn(dir.path() + "/" + dated),
      (Files{{"user.tcr", "old users\r\n"}, {"SCORE.TCR", "old scores\r\n"}}));
  EXPECT_EQ(splitTrailer(dry.output).first, real.output)
      << "the same screen and report";
}

}  // namespace

namespace {

// Three users, one of them old: a third of the users would be dropped.
Files oneOldOfThree() {
  return liveFiles();
}

// Runs the same three users under different limits, beside a run without one for comparison. A
// limit that is kept leaves no difference in files or messages; one that is exceeded leaves the
// directory as it was, though the screen and report still read the same.
TEST(MaxDropE2eTest, TooManyDropsRenameNothingAndLeaveNoNewFile) {
  struct Case {
    std::vector<std::string> options;
    int status;
    bool rotated;
  };
  // One of three is a little over 33.33%, so 33.3 is exceeded and 33.4 is not, although the
  // message rounds the share to 33.3.
  const Case kCases[] = {
      {{"--max-drop", "20"}, 100, false},   {{"--max-drop=0"}, 100, false},
      {{"--max-drop", "33.3"}, 100, false}, {{"--max-drop", "50"}, 0, true},
      {{"--max-drop", "100"}, 0, true},     {{"--max-drop", "33.4"}, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options.back());
    TestDirectory dir;
    writeAll(dir, oneOldOfThree());
    dir.write("notes.txt", "kept\r\n");
    Files before = dir.snapshot();
    TestDirectory plain;
    writeAll(plain, oneOldOfThree());
    plain.write("notes.txt", "kept\r\n");
    RunResult normal = plain.run();

    RunResult result = dir.run(c.options);

    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.output, normal.output) << "the screen and report as ever";
    if (c.rotated) {
      EXPECT_EQ(dir.snapshot(), plain.snapshot());
      EXPECT_EQ(result.errors, normal.errors);
      continue;
    }
    EXPECT_EQ(dir.snapshot(), before)
        << "live files byte-identical, nothing renamed, no new file left";
    std::string cap = c.options.back();
    // Takes the value out of "--max-drop=0", giving "0"; a plain "20" has no equals sign and is
    // kept whole.
    cap =
        cap.substr(cap.find('=') == std::string::npos ? 0 : cap.find('=') + 1);
    EXPECT_EQ(errorLines(result.errors),
              (std::vector<std::string>{
                  "velmora-maint: would drop 1 of 3 users (33.3%), more than "
                  "--max-drop " +
                      cap + "; nothing renamed",
                  "velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score "
                  "lines carried; not rotated (--max-drop)"}));
  }
}

TEST(MaxDropE2eTest, BadValuesAreRefusedAndTheDryRunHoldsBackToo) {
  // Below the range, no number at all, and above the range; 0 and 100 themselves are accepted in
  // the test above.
  for (const char* bad : {"-1", "abc", "101"}) {
    SCOPED_TRACE(bad);
    TestDirectory dir;
    writeAll(dir, oneOldOfThree());
    Files before = dir.snapshot();
    RunResult result = dir.run({"--max-drop", bad});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors,
              std::string("velmora-maint: invalid --max-drop '") + bad +
                  "': give a percentage from 0 to 100\n"
                  "Try 'velmora-maint --help'.\n");
    EXPECT_EQ(dir.snapshot(), before);
  }

  TestDirectory dir;
  writeAll(dir, oneOldOfThree());
  Files before = dir.snapshot();
  RunResult dry = dir.run({"--dry-run", "--max-drop", "20"});
  // The preview returns the status that the real run would end with, 100, and not 0.
  EXPECT_EQ(dry.status, 100);
  EXPECT_EQ(dir.snapshot(), before);
  std::vector<std::string> trailer = splitTrailer(dry.output).second;
  ASSERT_GE(trailer.size(), 2u);
  EXPECT_EQ(trailer[0], "dry run: --max-drop 20 would hold the rotation back");
  EXPECT_EQ(trailer[1], "dry run: nothing would be renamed");
}

TEST(SpillOptionsE2eTest, ATempDirThatCannotHoldFilesIsRefusedFirst) {
  struct Case {
    std::vector<std::string> arguments;
    const char* complaint;
  };
  // A path that is missing, one that is a plain file, and one on a read-only filesystem; the
  // reason is the system's own text for each.
  const Case kCases[] = {
      {{"--temp-dir", "missing"},
       "--temp-dir 'missing' cannot hold temporary files: No such file or "
       "directory"},
      {{"--temp-dir=user.suc", "--dry-run"},
       "--temp-dir 'user.suc' cannot hold temporary files: Not a directory"},
      {{"--memory", "64M", "--temp-dir", "readonly"},
       "--temp-dir 'readonly' cannot hold temporary files: Read-only file "
       "system"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.complaint);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    std::filesystem::create_directory(dir.path() + "/readonly");
    // A mount of 1 MiB, since taking write permission from a plain directory would not keep root
    // from writing there.
    TmpfsMount disk(dir.path() + "/readonly", 1 << 20);
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.error();
    }
    ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);
    expectRefusedTouchingNothing(dir, c.arguments, c.complaint);
  }
}

TEST(SpillOptionsE2eTest, ABudgetAndATempDirLeaveTheBytesAndNoFileBehind) {
  TestDirectory plain;
  writeAll(plain, liveFiles());
  RunResult normal = plain.run();
  ASSERT_EQ(normal.status, 0) << normal.errors;

  for (const char* memory : {"21M", "64m", "1G"}) {
    SCOPED_TRACE(memory);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    std::filesystem::create_directory(dir.path() + "/spill");

    RunResult result =
        dir.run({"--memory", memory, "--temp-dir", dir.path() + "/spill"});

    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, normal.output);
    EXPECT_EQ(result.errors, normal.errors);
    Files files = dir.snapshot();
    // The snapshot lists the folder as an entry of its own. Taking it out lets the rest be
    // compared with the plain run's directory, and the 1 shows that the folder is still there.
    EXPECT_EQ(files.erase("spill"), 1u);
    EXPECT_EQ(files, plain.snapshot());
    EXPECT_TRUE(dir.names("spill").empty()) << "no temporary file left";
  }
}

TEST(SummaryE2eTest, ANormalRunSaysWhatItDid) {
  TestDirectory dir;
  writeAll(dir, oneOldOfThree());
  RunResult result = dir.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score lines "
            "carried; rotated\n");

  TestDirectory none;
  RunResult missing = none.run();
  EXPECT_EQ(missing.status, 53);
  EXPECT_EQ(errorLines(missing.errors).size(), 1u)
      << "no user file read, no summary";
}

// In a child about to become the binary: a mount namespace of its own in
// which /dev/log is `socket`, or, when `socket` is empty, reaches no logger.
bool systemLogInOwnNamespace(const std::string& socket) {
  // The new namespace starts as a copy whose mounts may still be shared with the outside, so they
  // are made private first; otherwise the mounts below could show outside the child.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  // Looked up before anything is mounted on it, since a bind mount needs an existing name to
  // cover.
  bool present = access("/dev/log", F_OK) == 0;
  if (socket.empty()) {
    // A name that is no socket: a connect to it is refused.
    return !present ||
           mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) == 0;
  }
  if (!present) {
    // A /dev of this namespace alone, to hold the name.
    if (mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0) {
      return false;
    }
    // The faked clock of the tests at odd days shares its start through
    // /dev/shm, which this /dev hides: the binary starts one of its own.
    unsetenv("FAKETIME_SHARED");
    int fd = open("/dev/log", O_WRONLY | O_CREAT, 0600);
    if (fd < 0) {
      return false;
    }
    close(fd);
  }
  return mount(socket.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) == 0;
}

TEST(SyslogE2eTest, ASummaryTheSystemLogCannotTakeIsSaidOnStandardErrorOnce) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root for a mount namespace of its own";
  }
  const std::string kSummary =
      "velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score lines "
      "carried; rotated";
  const std::string kNotLogged =
      "velmora-maint: --syslog: no system log listens at /dev/log, so this "
      "summary is not in the journal; start the system logger, or keep "
      "standard error";

  // No logger: the run rotates as ever and says the summary was not logged.
  TestDirectory dir;
  writeAll(dir, liveFiles());
  RunResult lost = finishRun(startRun(dir.path(), {"--syslog"}, {}, [] {
    return systemLogInOwnNamespace("");
  }));
  if (lost.status == 127) {
    GTEST_SKIP() << "no mount namespace of its own here";
  }
  EXPECT_EQ(lost.status, 0);
  EXPECT_EQ(errorLines(lost.errors),
            (std::vector<std::string>{kSummary, kNotLogged}));

  // A logger of the test's own at /dev/log: the line arrives, nothing said.
  TempDirectory sockets("velmora-e2e-log");
  const std::string socketPath = sockets.path() + "/log";
  // A datagram socket keeps one log line as one message. Close-on-exec keeps the started binary
  // from holding it.
  int logger = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(logger, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Strictly less, so that strcpy() has room for the closing zero byte.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // bind() creates the name that the child mounts over /dev/log, so it must come before the run.
  ASSERT_EQ(bind(logger, reinterpret_cast<struct sockaddr*>(&address),
                 sizeof address),
            0);
  TestDirectory logged;
  writeAll(logged, liveFiles());
  RunResult heard =
      finishRun(startRun(logged.path(), {"--syslog"}, {}, [&socketPath] {
        return systemLogInOwnNamespace(socketPath);
      }));
  ASSERT_NE(heard.status, 127) << "the namespace worked a moment ago";
  EXPECT_EQ(heard.status, 0);
  EXPECT_EQ(errorLines(heard.errors), std::vector<std::string>{kSummary});
  // The run has ended by now, so its message should already be queued; the 5 seconds are an upper
  // bound that keeps a lost line from hanging the test.
  struct pollfd ready = {logger, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1) << "no line reached the logger";
  char line[1024];
  ssize_t n = recv(logger, line, sizeof line, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  std::string received(line, static_cast<std::size_t>(n));
  EXPECT_NE(received.find("velmora-maint["), std::string::npos) << received;
  // The logged line carries a name and process number in place of the "velmora-maint: " prefix, so
  // those 15 characters are cut off before the search.
  EXPECT_NE(
      received.find(kSummary.substr(std::string("velmora-maint: ").size())),
      std::string::npos)
      << received;
  close(logger);
}

}  // namespace
