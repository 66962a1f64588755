// The run under real faults: a full disk, a read-only directory, unreadable
// and odd user files. Each case checks the failure, the report, the exit
// status and what the directory holds afterwards.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "gtest/gtest.h"
#include "testing/tmpfs_mount.h"
#include "tests/support/e2e.h"

namespace {

constexpr std::size_t kPage = 4096;

std::string recent() {
  return dateDaysAgo(0);
}
std::string old() {
  return dateMonthsFromToday(-3, 1);
}

// The report lines of the users handled, without the failure report.
std::vector<std::string> userLines(const std::string& output) {
  std::vector<std::string> users;
  for (const std::string& line : reportLines(output)) {
    if (line.find(" was printed.") != std::string::npos ||
        line.find(" was not printed with a date of ") != std::string::npos) {
      users.push_back(line);
    }
  }
  return users;
}

std::size_t pagesFor(std::size_t bytes) {
  return (bytes + kPage - 1) / kPage;
}

// Users all carried over, enough of them to make `bytes` of user file.
std::string carriedUsers(std::size_t bytes, const std::string& key) {
  std::string users;
  for (int i = 0; users.size() < bytes; ++i) {
    users += userRecord("User" + std::to_string(i), key, recent());
  }
  return users;
}

// What a disk-full run must leave: the live files as they were, nothing
// renamed, and each new file a prefix of what it would have held.
void expectLiveFilesUntouched(const TestDirectory& dir,
                              const std::string& users,
                              const std::string& scores) {
  EXPECT_EQ(dir.read("user.suc"), users);
  EXPECT_EQ(dir.read("score.suc"), scores);
  EXPECT_FALSE(dir.exists("USER.TCR"));
  EXPECT_FALSE(dir.exists("SCORE.TCR"));
}

// The room runs out while the user file is written: after a few pages, and
// after megabytes, where the blocks are written beside the run. The failure
// strikes all the same, and the new file holds what fitted.
TEST(DiskFullTest, FillingDuringTheUserFileEndsWithDiskFull) {
  struct Case {
    const char* what;
    std::size_t userBytes;
    std::size_t room;  ///< pages left for the new files
  };
  const Case kCases[] = {
      {"a few pages", 6 * kPage, 2},
      {"megabytes", std::size_t{12} << 20, pagesFor(std::size_t{10} << 20)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    const std::string users = carriedUsers(c.userBytes, "nobody");
    const std::string scores = "ann,1\r\n";
    TmpfsMount disk(
        dir.path(),
        (pagesFor(users.size()) + pagesFor(scores.size()) + c.room) * kPage);
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.error();
    }
    dir.write("user.suc", users);
    dir.write("score.suc", scores);
    ASSERT_EQ(disk.freeBytes(), c.room * kPage);

    RunResult result = dir.run();

    EXPECT_EQ(result.status, 61);
    EXPECT_EQ(failureLine(result.output), "Disk full");
    EXPECT_EQ(errorLines(result.errors).at(0),
              "velmora-maint: cannot write USER.VLM: No space left on device; "
              "make room on the disk and run again");
    expectLiveFilesUntouched(dir, users, scores);
    // Nobody's scores match, so the user file had the whole room.
    EXPECT_EQ(dir.read("USER.VLM"), users.substr(0, c.room * kPage));
    EXPECT_EQ(dir.read("SCORE.VLM"), "");
    std::vector<std::string> report = userLines(result.output);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.front(), "User0 was printed.");
  }
}

TEST(DiskFullTest, FillingDuringTheScoreFileEndsWithDiskFull) {
  TestDirectory dir;
  // One user of more than a block, so that the new user file has its page
  // before the score lines take the rest.
  std::string users = "Anna,ann," + std::string(700, 'x') + ",4,5," + recent() +
                      ",7,8,9,10,11,12,13,14,15\r\n";
  std::string scores;
  while (scores.size() < 5 * kPage) {
    scores += "ann," + std::to_string(scores.size()) + "\r\n";
  }
  const std::size_t room = 3;
  TmpfsMount disk(
      dir.path(),
      (pagesFor(users.size()) + pagesFor(scores.size()) + room) * kPage);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  dir.write("user.suc", users);
  dir.write("score.suc", scores);
  ASSERT_EQ(disk.freeBytes(), room * kPage);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 61);
  EXPECT_EQ(failureLine(result.output), "Disk full");
  EXPECT_EQ(userLines(result.output).front(), "Anna was printed.");
  expectLiveFilesUntouched(dir, users, scores);
  std::string newUser = dir.read("USER.VLM");
  EXPECT_EQ(newUser.substr(0, 5), "Anna\r");
  EXPECT_EQ(std::count(newUser.begin(), newUser.end(), '\n'), 15)
      << "the end steps wrote the whole user into its page";
  EXPECT_EQ(dir.read("SCORE.VLM"), scores.substr(0, (room - 1) * kPage));
}

TEST(DiskFullTest, FillingAtTheCloseEndsWithDiskFull) {
  TestDirectory dir;
  // A page and a bit of new user file: the last bytes wait for the close.
  std::string users = carriedUsers(kPage + 100, "nobody");
  ASSERT_LT(users.size() % 512, 400u) << "the tail must fit in one block";
  const std::string scores = "ann,1\r\n";
  TmpfsMount disk(
      dir.path(),
      (pagesFor(users.size()) + pagesFor(scores.size()) + 1) * kPage);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  dir.write("user.suc", users);
  dir.write("score.suc", scores);
  ASSERT_EQ(disk.freeBytes(), kPage);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 61);
  EXPECT_EQ(failureLine(result.output), "Disk full");
  std::size_t userCount = static_cast<std::size_t>(
      std::count(users.begin(), users.end(), '\n') / 15);
  EXPECT_EQ(userLines(result.output).size(), userCount)
      << "every user was handled before the close failed";
  expectLiveFilesUntouched(dir, users, scores);
  EXPECT_EQ(dir.read("USER.VLM"), users.substr(0, kPage));
}

TEST(ReadOnlyDirectoryTest, NewFileCannotBeCreated) {
  TestDirectory dir;
  TmpfsMount disk(dir.path(), 64 * kPage);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  const std::string users = userRecord("Anna", "ann", recent());
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,1\r\n");
  ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(failureLine(result.output), "Path/File access error");
  EXPECT_EQ(errorLines(result.errors).at(0),
            "velmora-maint: cannot create USER.VLM empty: Read-only file "
            "system; the filesystem is mounted read-only: remount it "
            "read-write, or run --dry-run, which only reads");
  EXPECT_TRUE(userLines(result.output).empty());
  auto files = dir.snapshot();
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["user.suc"], users);
}

// Runs the binary in `dir` as the unprivileged user nobody; 127 when the
// child could not get there.
RunResult runAsNobody(const TestDirectory& dir) {
  return finishRun(startRun(dir.path(), {}, {}, [] {
    return setgid(65534) == 0 && setuid(65534) == 0;
  }));
}

TEST(UnreadableUserFileTest, EndsWithAccessError) {
  TestDirectory dir;
  const std::string users = userRecord("Anna", "ann", recent());
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,1\r\n");
  ASSERT_EQ(chmod((dir.path() + "/user.suc").c_str(), 0), 0);

  // Root reads any file whatever its mode, so the run drops to nobody.
  RunResult result;
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    result = runAsNobody(dir);
    if (result.status == 127) {
      GTEST_SKIP() << "cannot run the binary here as nobody";
    }
  } else {
    result = dir.run();
  }

  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(failureLine(result.output), "Path/File access error");
  EXPECT_EQ(result.errors,
            "velmora-maint: cannot open user.suc for reading: Permission "
            "denied; check the owner and mode of the file and of the "
            "directory\n");
  ASSERT_EQ(chmod((dir.path() + "/user.suc").c_str(), 0644), 0);
  auto files = dir.snapshot();
  EXPECT_EQ(files.size(), 2u) << "nothing created";
  EXPECT_EQ(files["user.suc"], users);
}

// Runs the binary in `dir` with one resource limit lowered.
RunResult runWithLimit(const TestDirectory& dir, int resource, rlim_t limit,
                       const std::vector<std::string>& arguments = {}) {
  return finishRun(startRun(dir.path(), arguments, {}, [resource, limit] {
    // Descriptors the test process left open would count against a limit
    // of descriptors.
    close_range(3, ~0U, 0);
    struct rlimit lowered = {limit, limit};
    return setrlimit(resource, &lowered) == 0;
  }));
}

TEST(LimitsTest, EachFailureSaysOnStandardErrorWhatRanOutAndWhatToDo) {
  const std::string users = carriedUsers(256 * 1024, "nobody");

  // Past the file size limit the kernel sends SIGXFSZ, which killed the
  // run without a word (status 153); ignored, the write fails with EFBIG.
  {
    TestDirectory dir;
    dir.write("user.suc", users);
    dir.write("score.suc", "nobody,1\r\n");
    RunResult result = runWithLimit(dir, RLIMIT_FSIZE, 64 * 1024);
    EXPECT_EQ(result.status, 61);
    EXPECT_EQ(failureLine(result.output), "Disk full");
    EXPECT_EQ(errorLines(result.errors).at(0),
              "velmora-maint: cannot write USER.VLM: File too large; raise "
              "the file size limit (ulimit -f, LimitFSIZE= of a service) and "
              "run again");
    EXPECT_EQ(dir.read("user.suc"), users) << "the live files stay";
  }

  // A field longer than a field may be names the record, its user (bytes
  // a terminal would act on shown escaped) and the field.
  const std::pair<std::string, std::string> kLongFieldUsers[] = {
      {"Bob", "Bob"},
      {"\x9b"
       "2J\\",
       "\\x9b2J\\\\"}};
  for (const auto& [name, shown] : kLongFieldUsers) {
    SCOPED_TRACE(shown);
    TestDirectory dir;
    std::string record = userRecord(name, "bob", recent());
    std::string longField(40000, 'x');
    record.replace(record.find("\r\n", record.find("\r\n") + 2) + 2, 0,
                   longField);
    dir.write("user.suc", userRecord("Anna", "ann", recent()) + record);
    dir.write("score.suc", "ann,1\r\n");
    RunResult result = dir.run();
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(failureLine(result.output), "Illegal function call");
    EXPECT_EQ(errorLines(result.errors).at(0),
              "velmora-maint: field 3 of record 2 ('" + shown +
                  "') in user.suc is 32,767 bytes or more, longer than a "
                  "field may be (Illegal function call); shorten or repair it "
                  "and run again");
  }

#if VELMORA_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes need descriptors and address "
                  "space of their own beyond the limits that starve the run";
#else
  // Too few descriptors: the number is that of the open that met it (76
  // for the directory's listing, 75 or 53 for a file), but the line says
  // what ran out.
  int failed = 0;
  for (rlim_t descriptors = 4; descriptors <= 12; ++descriptors) {
    SCOPED_TRACE("ulimit -n " + std::to_string(descriptors));
    TestDirectory dir;
    dir.write("user.suc", userRecord("Anna", "ann", recent()));
    dir.write("score.suc", "ann,1\r\n");
    RunResult result = runWithLimit(dir, RLIMIT_NOFILE, descriptors);
    if (result.status == 0 || result.status == 127) {
      continue;  // enough, or too few to load the program's libraries
    }
    ++failed;
    ASSERT_FALSE(result.errors.empty()) << "status " << result.status;
    const std::string said = errorLines(result.errors).at(0);
    EXPECT_NE(said.find(": the run ran out of file descriptors (Too many "
                        "open files); raise the limit of open files "
                        "(ulimit -n, LimitNOFILE= of a service) to 64 or "
                        "more and run again"),
              std::string::npos)
        << said;
  }
  EXPECT_GT(failed, 0) << "four descriptors are too few for any run";

  // Out of memory: 7, and a line that says so. Where the run first runs
  // short depends on the machine (its threads, the libraries' mappings), so
  // a few limits are tried; each run that fails must say why.
  int shortRuns = 0;
  for (rlim_t mebibytes : {16, 24, 32, 48}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB of address space");
    TestDirectory dir;
    dir.write("user.suc", users);
    dir.write("score.suc", "nobody,1\r\n");
    RunResult result = runWithLimit(dir, RLIMIT_AS, mebibytes << 20);
    if (result.status == 0 || result.status == 127) {
      continue;  // enough, or too little to start the program at all
    }
    ++shortRuns;
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(failureLine(result.output), "Out of memory");
    EXPECT_EQ(errorLines(result.errors).at(0),
              "velmora-maint: out of memory; give the run more memory "
              "(ulimit -v, MemoryMax= of a service) and run again");
  }
  EXPECT_GT(shortRuns, 0) << "16 MiB are too little for any run";
#endif
}

TEST(StickyDirectoryTest, ARenameTheKernelRefusesIsPermissionDenied) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the live files to another account";
  }
  // /tmp's shape: world-writable and sticky, the live files root's. nobody
  // may read them and write the new files, but not rename root's files.
  TestDirectory dir;
  const std::string users = userRecord("Anna", "ann", recent());
  dir.write("user.suc", users);
  dir.write("score.suc", "ann,1\r\n");
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);

  RunResult result = runAsNobody(dir);
  if (result.status == 127) {
    GTEST_SKIP() << "cannot run the binary here as nobody";
  }

  EXPECT_EQ(result.status, 70) << "not 58: no backup is in the way";
  EXPECT_EQ(failureLine(result.output), "Permission denied");
  EXPECT_EQ(errorLines(result.errors).at(0),
            "velmora-maint: cannot rename user.suc to USER.TCR: Operation not "
            "permitted; check the owner and mode of the directory (where it "
            "is sticky, only the file's owner or root may rename it)");
  auto files = dir.snapshot();
  EXPECT_EQ(files["user.suc"], users) << "the live files stay live";
  EXPECT_EQ(files["score.suc"], "ann,1\r\n");
  EXPECT_EQ(files.count("USER.TCR"), 0u);
}

TEST(UserFileIsADirectoryTest, EndsWithAccessError) {
  TestDirectory dir;
  ASSERT_EQ(mkdir((dir.path() + "/user.suc").c_str(), 0755), 0);
  dir.write("score.suc", "ann,1\r\n");

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(failureLine(result.output), "Path/File access error");
  auto files = dir.snapshot();
  EXPECT_EQ(files.size(), 2u) << "nothing created";
  EXPECT_EQ(files["user.suc"], "<not a file>");
}

TEST(MissingScoreFileTest, FailsAfterTheFirstCarriedUser) {
  TestDirectory dir;
  const std::string anna = userRecord("Anna", "ann", recent());
  const std::string users = userRecord("Bob", "bob", old()) + anna +
                            userRecord("Cleo", "c", recent());
  dir.write("user.suc", users);

  RunResult result = dir.run();

  EXPECT_EQ(result.status, 53);
  EXPECT_EQ(failureLine(result.output), "File not found");
  std::vector<std::string> report = userLines(result.output);
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report[0], "Bob was not printed with a date of " + old() + ".");
  EXPECT_EQ(report[1], "Anna was printed.");
  EXPECT_EQ(result.output.find("Cleo"), std::string::npos);
  EXPECT_EQ(dir.read("USER.VLM"), anna) << "that user's 15 lines";
  EXPECT_EQ(dir.read("user.suc"), users);
  EXPECT_FALSE(dir.exists("USER.TCR"));
}

// Beside the report, which stays the legacy one, a failure that ends the run
// says on standard error which file or user it met and what to do.
TEST(DiagnosticTest, EachCommonFailureNamesItsFileOrUser) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    int status;
    std::string said;
    std::string summary;  ///< the counts up to the failure; "" for none
  };
  const std::string anna = userRecord("Anna", "ann", recent());
  const Case kCases[] = {
      {"no user file",
       {{"score.suc", "ann,1\r\n"}},
       53,
       "cannot open user.suc for reading: no such file, in any letter case, "
       "in the current directory; run in the directory that holds the "
       "Velmora files",
       ""},
      {"no score file",
       {{"user.suc", anna}},
       53,
       "cannot open score.suc for reading: no such file, in any letter case, "
       "in the current directory; run in the directory that holds the "
       "Velmora files",
       "1 user read, 1 kept, 0 dropped, 0 score lines carried; not rotated "
       "(failure 53: File not found)"},
      {"a backup of an earlier run",
       {{"user.suc", anna}, {"score.suc", "ann,1\r\n"}, {"user.tcr", "old"}},
       58,
       "cannot rename user.suc to USER.TCR: user.tcr already exists (a backup "
       "of an earlier run); move it away or use --archive DIR",
       "1 user read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 58: File already exists)"},
      {"an empty user file",
       {{"User.Suc", ""}, {"score.suc", "ann,1\r\n"}},
       62,
       "User.Suc is empty; put the file back in full",
       "0 users read, 0 kept, 0 dropped, 0 score lines carried; not rotated "
       "(failure 62: Input past end of file)"},
      {"a user file ending inside a record",
       {{"user.suc", anna + "Bob\r\nbob\r\n"}, {"score.suc", "ann,1\r\n"}},
       62,
       "user.suc ends inside a record (input past end of file); complete or "
       "remove its last record, or an empty line at its end",
       "1 user read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 62: Input past end of file)"},
      {"a score file ending inside a line",
       {{"user.suc", anna}, {"score.suc", "ann,1\r\nbob"}},
       62,
       "score.suc ends inside a record (input past end of file); complete or "
       "remove its last record, or an empty line at its end",
       "1 user read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 62: Input past end of file)"},
      {"a date that is no number",
       {{"user.suc", anna + userRecord("Bob", "bob", "01-01-1.5%")},
        {"score.suc", "ann,1\r\n"}},
       13,
       "the record date '01-01-1.5%' of user 'Bob' is damaged (Type "
       "mismatch); repair field 6 of that user in user.suc as mm-dd-yyyy",
       "2 users read, 1 kept, 0 dropped, 1 score line carried; not rotated "
       "(failure 13: Type mismatch)"},
      {"a date too large for a number",
       {{"user.suc", userRecord("Cleo", "c", "01-01-9E99")}},
       6,
       "the record date '01-01-9E99' of user 'Cleo' is damaged (Overflow); "
       "repair field 6 of that user in user.suc as mm-dd-yyyy",
       "1 user read, 0 kept, 0 dropped, 0 score lines carried; not rotated "
       "(failure 6: Overflow)"},
      // Bytes of the data that a terminal would act on are shown escaped.
      {"a damaged date of a name with escape sequences",
       {{"user.suc", userRecord("Max\x1b[2J", "max", "01-01-1.5%\x1b]0;x\x07")},
        {"score.suc", "ann,1\r\n"}},
       13,
       "the record date '01-01-1.5%\\x1b]0;x\\x07' of user 'Max\\x1b[2J' is "
       "damaged (Type mismatch); repair field 6 of that user in user.suc as "
       "mm-dd-yyyy",
       "1 user read, 0 kept, 0 dropped, 0 score lines carried; not rotated "
       "(failure 13: Type mismatch)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    for (const auto& [name, bytes] : c.files) {
      dir.write(name, bytes);
    }
    RunResult result = dir.run();
    EXPECT_EQ(result.status, c.status);
    std::vector<std::string> expected = {"velmora-maint: " + c.said};
    if (!c.summary.empty()) {
      expected.push_back("velmora-maint: " + c.summary);
    }
    EXPECT_EQ(errorLines(result.errors), expected);
    EXPECT_NE(failureLine(result.output), "") << "the report is still there";
  }
}

TEST(LongFieldTest, FieldsAboveTheLimitAreIllegal) {
  struct Case {
    std::size_t length;
    int status;
  };
  const Case kCases[] = {{32766, 0}, {32767, 5}, {100000, 5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    TestDirectory dir;
    const std::string users = userRecord("Anna", "ann", recent()) + "Bob,b," +
                              std::string(c.length, 'x') + ",4,5," + recent() +
                              ",7,8,9,10,11,12,13,14,15\r\n";
    dir.write("user.suc", users);
    dir.write("score.suc", "ann,1\r\n");

    RunResult result = dir.run();

    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(dir.read("USER.TCR"), users);
      continue;
    }
    EXPECT_EQ(failureLine(result.output), "Illegal function call");
    EXPECT_EQ(dir.read("user.suc"), users);
    EXPECT_EQ(dir.read("USER.VLM"), userRecord("Anna", "ann", recent()));
    EXPECT_FALSE(dir.exists("USER.TCR"));
  }
}

TEST(BinaryUserFileTest, EndsWithNumberedFailureOrNormallyNeverASignal) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::string bytes(static_cast<std::size_t>(random() % 20000), '\0');
    for (char& b : bytes) {
      b = static_cast<char>(random());
    }
    TestDirectory dir;
    dir.write("user.suc", bytes);
    dir.write("score.suc", bytes.substr(0, bytes.size() / 3));

    RunResult result = dir.run();

    ASSERT_LT(result.status, 128) << "ended by a signal";
    if (result.status != 0) {
      EXPECT_FALSE(failureLine(result.output).empty());
      EXPECT_EQ(dir.read("user.suc"), bytes) << "live file untouched";
    } else {
      EXPECT_EQ(dir.read("USER.TCR"), bytes);
    }
  }
}

// Two stored names that only a case-blind file system would merge: the
// exact upper-case form is the one the run reaches, and the other one is
// never touched; its presence stops the rotation before the first rename, so
// that the directory is never left half rotated.
TEST(NamesDifferingInCaseTest, UpperCaseFileWins) {
  TestDirectory dir;
  const std::string upper = userRecord("Upper", "u", recent());
  const std::string lower = userRecord("Lower", "l", recent());
  dir.write("USER.SUC", upper);
  dir.write("user.suc", lower);
  dir.write("score.suc", "u,1\r\n");

  RunResult result = dir.run();

  EXPECT_EQ(userLines(result.output).front(), "Upper was printed.");
  EXPECT_EQ(result.output.find("Lower"), std::string::npos);
  EXPECT_EQ(result.status, 58);
  EXPECT_EQ(failureLine(result.output), "File already exists");
  auto files = dir.snapshot();
  EXPECT_EQ(files.count("USER.TCR"), 0u) << "renamed before the check";
  EXPECT_EQ(files["USER.SUC"], upper);
  EXPECT_EQ(files["user.suc"], lower);
  EXPECT_EQ(files["USER.VLM"], upper);
  EXPECT_EQ(files["score.suc"], "u,1\r\n");
}

}  // namespace
