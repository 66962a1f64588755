// The rotation in a directory that other accounts may write: new files no
// earlier descriptor reaches, names in the way found before the first
// rename, links of other accounts not followed, and --recover refusing a
// state that no rotation leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

const std::string kUsers = userRecord("Anna", "ann", dateDaysAgo(0)) +
                           userRecord("Bob", "bob", dateMonthsFromToday(-3, 1));
const std::string kScores = "ann,1\r\nbob,2\r\n";

std::string pathIn(const TestDirectory& dir, const std::string& name) {
  return dir.path() + "/" + name;
}

// An account that may write the directory makes USER.VLM (or SCORE.VLM)
// before the run and keeps it open: through that descriptor it must
// neither read a record nor write one into the live file.
TEST(FreshNewFileTest, ANameHeldOpenBeforeTheRunNeverReachesTheLiveFile) {
  for (const char* name : {"USER.VLM", "SCORE.VLM"}) {
    SCOPED_TRACE(name);
    TestDirectory dir;
    dir.write("user.suc", kUsers);
    dir.write("score.suc", kScores);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    int held = open(pathIn(dir, name).c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(held, 0);
    if (geteuid() == 0) {
      ASSERT_EQ(fchown(held, kNobody, kNoGroup), 0);
    }

    RunResult run = dir.run();

    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string forged = "forged\r\n";
    ASSERT_EQ(write(held, forged.data(), forged.size()),
              static_cast<ssize_t>(forged.size()));
    char buffer[256];
    EXPECT_EQ(pread(held, buffer, sizeof buffer, 0),
              static_cast<ssize_t>(forged.size()))
        << "the run wrote into the file held open";
    struct stat heldFile;
    struct stat live;
    ASSERT_EQ(fstat(held, &heldFile), 0);
    close(held);
    const char* liveName = name[0] == 'U' ? "USER.SUC" : "SCORE.SUC";
    ASSERT_EQ(stat(pathIn(dir, liveName).c_str(), &live), 0);
    EXPECT_NE(heldFile.st_ino, live.st_ino);
    EXPECT_EQ(dir.read(liveName),
              name[0] == 'U' ? userRecord("Anna", "ann", dateDaysAgo(0))
                             : std::string("ann,1\r\n"));
  }
}

// A backup name that is taken, by a file or a dangling link, stops the run
// before the first rename: the live files stay live, nothing is half done.
TEST(NamesInTheWayTest, AreRefusedBeforeTheFirstRename) {
  struct Case {
    const char* name;
    bool link;
  };
  const Case kCases[] = {
      {"SCORE.TCR", false}, {"score.tcr", true}, {"USER.TCR", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    dir.write("user.suc", kUsers);
    dir.write("score.suc", kScores);
    if (c.link) {
      ASSERT_EQ(symlink("nowhere", pathIn(dir, c.name).c_str()), 0);
    } else {
      dir.write(c.name, "planted\r\n");
    }

    RunResult run = dir.run();

    EXPECT_EQ(run.status, 58);
    EXPECT_NE(run.errors.find("already exists"), std::string::npos)
        << run.errors;
    EXPECT_EQ(dir.read("user.suc"), kUsers);
    EXPECT_EQ(dir.read("score.suc"), kScores);
    EXPECT_FALSE(dir.exists("VELMORA.JNL"));
    if (std::string(c.name) != "USER.TCR") {
      EXPECT_FALSE(dir.exists("USER.TCR")) << "a rename was done";
    }
  }
}

// In a sticky directory that everyone may write, a live file that is a link
// of another account to a file only root may read is not followed; a link
// of the run's own user is.
TEST(ForeignLinkTest, ALinkOfAnotherAccountInASharedDirectoryIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a link of another account";
  }
  TempDirectory elsewhere("velmora-secret");
  const std::string secret = userRecord("Secret", "s", dateDaysAgo(0));
  elsewhere.write("secret", secret);
  ASSERT_EQ(chmod((elsewhere.path() + "/secret").c_str(), 0600), 0);
  for (bool foreign : {true, false}) {
    SCOPED_TRACE(foreign ? "a link of nobody" : "a link of root");
    TestDirectory dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    dir.write("score.suc", "s,1\r\n");
    ASSERT_EQ(symlink((elsewhere.path() + "/secret").c_str(),
                      pathIn(dir, "user.suc").c_str()),
              0);
    if (foreign) {
      ASSERT_EQ(lchown(pathIn(dir, "user.suc").c_str(), kNobody, kNoGroup), 0);
    }

    RunResult run = dir.run();

    if (foreign) {
      EXPECT_EQ(run.status, 75);
      EXPECT_NE(run.errors.find("is a symbolic link of another account"),
                std::string::npos)
          << run.errors;
      EXPECT_EQ(run.output.find("Secret"), std::string::npos)
          << "the target's lines were shown";
      EXPECT_FALSE(dir.exists("USER.TCR"));
    } else {
      EXPECT_EQ(run.status, 0) << run.errors;
    }
  }
}

// Makes each of `names` in `dir`, holding `bytes`, as nobody does: in a
// child that has become nobody. False when the child could not.
bool plantAsNobody(const TestDirectory& dir,
                   const std::map<std::string, std::string>& files) {
  pid_t child = fork();
  if (child == 0) {
    if (setgid(kNoGroup) != 0 || setuid(kNobody) != 0) {
      _exit(1);
    }
    for (const auto& [name, bytes] : files) {
      int fd = open(pathIn(dir, name).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) !=
                        static_cast<ssize_t>(bytes.size())) {
        _exit(2);
      }
      close(fd);
    }
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// After a normal month in a directory that others may write, another
// account makes the state a rotation stopped after its second rename
// leaves (SCORE.VLM of its own, and a USER.TCR). With no journal to prove
// the new files the run's own, --recover must not rename its file live:
// it refuses, lists what it found, and touches nothing.
TEST(RecoverTest, ASharedDirectoryIsNeverRecoveredWithoutAJournal) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to plant files as another account";
  }
  struct Case {
    const char* what;
    mode_t mode;
  };
  const Case kCases[] = {{"sticky, everyone may write", 01777},
                         {"everyone may write", 0777},
                         {"the group may write", 02770}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    dir.write("user.suc", kUsers);
    dir.write("score.suc", kScores);
    ASSERT_EQ(chown(dir.path().c_str(), 0, kNoGroup), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), c.mode), 0);
    ASSERT_EQ(dir.run().status, 0);
    for (const char* backup : {"USER.TCR", "SCORE.TCR"}) {
      ASSERT_EQ(unlink(pathIn(dir, backup).c_str()), 0);
    }
    ASSERT_TRUE(plantAsNobody(
        dir, {{"SCORE.VLM", "EVIL,1\r\n"}, {"USER.TCR", kUsers}}));
    auto planted = dir.snapshot();

    RunResult plain = dir.run();
    EXPECT_EQ(plain.status, 75);
    EXPECT_EQ(dir.snapshot(), planted);
    // It does not send the sysop to a --recover that would refuse too.
    const std::string said = errorLines(plain.errors).at(0);
    EXPECT_EQ(said.find("run 'velmora-maint --recover'"), std::string::npos)
        << said;
    EXPECT_NE(said.find("so --recover will not finish it; check the files "
                        "(found: "),
              std::string::npos)
        << said;

    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--dry-run", "--recover"},
          std::vector<std::string>{"--recover"}}) {
      SCOPED_TRACE(options.back() + (options.size() > 1 ? " (dry run)" : ""));
      RunResult recovered = dir.run(options);
      EXPECT_EQ(recovered.status, 75);
      EXPECT_EQ(recovered.output.find("renamed"), std::string::npos)
          << recovered.output;
      const std::string line = errorLines(recovered.errors).at(0);
      EXPECT_EQ(line.rfind("velmora-maint: the files here look like a "
                           "rotation interrupted after rename 2 of 4, but "
                           "there is no journal to prove that the new files "
                           "are the run's own, and other accounts may write "
                           "this directory; nothing was touched; check the "
                           "files (found: USER.SUC (user 0, ",
                           0),
                0u)
          << line;
      EXPECT_NE(line.find("SCORE.VLM (user 65534, 8 bytes); missing: "
                          "USER.VLM, SCORE.TCR) and rename them by hand"),
                std::string::npos)
          << line;
      EXPECT_EQ(dir.snapshot(), planted);
    }
    EXPECT_EQ(dir.read("SCORE.SUC"), "ann,1\r\n") << "the live scores stay";
  }
}

// Where only its owner may write the directory, the state alone still
// finishes a rotation that a run without a journal left; but a file of
// another account is never renamed into a live name.
TEST(RecoverTest, AnOwnerOnlyDirectoryIsRecoveredFromItsStatesAlone) {
  struct Case {
    const char* what;
    mode_t mode;
    bool foreignNewFile;
  };
  const Case kCases[] = {{"0700", 0700, false},
                         {"0755", 0755, false},
                         {"0755, SCORE.VLM of nobody", 0755, true}};
  const std::string newUsers = userRecord("Anna", "ann", dateDaysAgo(0));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.foreignNewFile && geteuid() != 0) {
      continue;  // only root can give a file to another account
    }
    TestDirectory dir;
    ASSERT_EQ(chmod(dir.path().c_str(), c.mode), 0);
    // After rename 2 of 4: the new user file live, the new score file not.
    dir.write("USER.SUC", newUsers);
    dir.write("USER.TCR", kUsers);
    dir.write("score.suc", kScores);
    dir.write("SCORE.VLM", "ann,1\r\n");
    if (c.foreignNewFile) {
      ASSERT_EQ(chown(pathIn(dir, "SCORE.VLM").c_str(), kNobody, kNoGroup), 0);
    }
    auto before = dir.snapshot();

    RunResult recovered = dir.run({"--recover"});

    if (c.foreignNewFile) {
      EXPECT_EQ(recovered.status, 75);
      EXPECT_EQ(
          errorLines(recovered.errors)
              .at(0)
              .rfind("velmora-maint: SCORE.VLM belongs to another account "
                     "(user 65534) than the run's user and the directory's "
                     "owner; nothing was touched; check the files (found: ",
                     0),
          0u)
          << recovered.errors;
      EXPECT_EQ(dir.snapshot(), before);
      continue;
    }
    EXPECT_EQ(recovered.status, 0) << recovered.errors;
    EXPECT_EQ(recovered.output,
              "renamed score.suc to SCORE.TCR\n"
              "renamed SCORE.VLM to SCORE.SUC\n"
              "the interrupted rotation is finished: USER.SUC and SCORE.SUC "
              "are the new files, USER.TCR and SCORE.TCR the originals\n");
    EXPECT_EQ(dir.snapshot(),
              (std::map<std::string, std::string>{{"USER.SUC", newUsers},
                                                  {"USER.TCR", kUsers},
                                                  {"SCORE.SUC", "ann,1\r\n"},
                                                  {"SCORE.TCR", kScores}}));
  }
}

// A directory that matches no state a rotation leaves is refused by
// --recover with what is there, and nothing is touched.
TEST(RecoverTest, AStateOfNoRotationIsRefusedTouchingNothing) {
  TestDirectory dir;
  dir.write("USER.VLM", kUsers);
  dir.write("score.suc", kScores);
  auto before = dir.snapshot();

  RunResult run = dir.run({"--recover"});

  EXPECT_EQ(run.status, 75);
  EXPECT_NE(run.errors.find("match no state that a rotation leaves (found: "
                            "USER.VLM, score.suc; missing: USER.SUC, "
                            "USER.TCR, SCORE.VLM, SCORE.TCR)"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(dir.snapshot(), before);
}

// A journal of another account, or one that is not a journal, is never
// acted on.
TEST(RecoverTest, AJournalThatIsNotTheRunsIsNotActedOn) {
  TestDirectory dir;
  dir.write("user.suc", kUsers);
  dir.write("score.suc", kScores);
  dir.write("VELMORA.JNL", "rename USER.SUC /etc/passwd\n");
  ASSERT_EQ(chmod(pathIn(dir, "VELMORA.JNL").c_str(), 0644), 0);
  auto before = dir.snapshot();
  for (const char* option : {"--recover", "--dry-run"}) {
    SCOPED_TRACE(option);
    RunResult run = dir.run({option});
    EXPECT_EQ(run.status, 75);
    EXPECT_EQ(dir.snapshot(), before);
  }
  RunResult plain = dir.run();
  EXPECT_EQ(plain.status, 75);
  EXPECT_NE(plain.errors.find("VELMORA.JNL is not a journal this program "
                              "wrote"),
            std::string::npos)
      << plain.errors;
  EXPECT_EQ(dir.snapshot(), before);
}

// A rotation stopped half way by a run that left no journal, in a directory
// whose live files were stored as user.suc and score.suc: what is said
// names each file as it was stored, and a done rename's original as the run
// names it, never the upper-case name that now holds the new file.
TEST(RecoverTest, NamesTheLiveFilesAsStored) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string steps;
    std::string renamed;
  };
  const std::string kNewUsers = userRecord("Anna", "ann", dateDaysAgo(0));
  const std::string kNewScores = "ann,1\r\n";
  const Case kCases[] = {
      {"after rename 1",
       {{"USER.TCR", kUsers},
        {"USER.VLM", kNewUsers},
        {"score.suc", kScores},
        {"SCORE.VLM", kNewScores}},
       "after rename 1 of 4 (done: user.suc to USER.TCR; not done: USER.VLM "
       "to USER.SUC, score.suc to SCORE.TCR, SCORE.VLM to SCORE.SUC)",
       "renamed USER.VLM to USER.SUC\nrenamed score.suc to SCORE.TCR\n"
       "renamed SCORE.VLM to SCORE.SUC\n"},
      {"after rename 2",
       {{"USER.TCR", kUsers},
        {"USER.SUC", kNewUsers},
        {"score.suc", kScores},
        {"SCORE.VLM", kNewScores}},
       "after rename 2 of 4 (done: user.suc to USER.TCR, USER.VLM to "
       "USER.SUC; not done: score.suc to SCORE.TCR, SCORE.VLM to SCORE.SUC)",
       "renamed score.suc to SCORE.TCR\nrenamed SCORE.VLM to SCORE.SUC\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDirectory dir;
    for (const auto& [name, bytes] : c.files) {
      dir.write(name, bytes);
    }

    RunResult refused = dir.run();
    RunResult recovered = dir.run({"--recover"});

    EXPECT_EQ(refused.status, 75);
    EXPECT_EQ(refused.errors,
              "velmora-maint: the last rotation was interrupted " + c.steps +
                  "; nothing was touched; run 'velmora-maint --recover' in "
                  "this directory to finish it\n");
    EXPECT_EQ(recovered.status, 0) << recovered.errors;
    EXPECT_EQ(recovered.output,
              c.renamed +
                  "the interrupted rotation is finished: USER.SUC and "
                  "SCORE.SUC are the new files, USER.TCR and SCORE.TCR the "
                  "originals\n");
    EXPECT_EQ(dir.read("USER.TCR"), kUsers);
    EXPECT_EQ(dir.read("SCORE.TCR"), kScores);
  }
}

}  // namespace
