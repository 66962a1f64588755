/*
 * Drives dryRun over a real temporary directory while the lock's answer is forced, and compares
 * exit status, exact standard error, the rename line and the directory's contents. Everything but
 * the files comes from the fake platform, and the file calls pass through a wrapper that changes
 * only the lock. One case carries on with a warning; the other two stop before the plan is
 * printed.
 */
#include "tool/dry_run.h"

#include <cerrno>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/file_system_wrapper.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

// A directory whose lock answers `error`, as one on a filesystem without
// locks, one that another run holds, or one that cannot be opened.
class LockAnswering final : public FileSystemWrapper {
 public:
  LockAnswering(FileSystem& target, int error)
      : FileSystemWrapper(target), error_(error) {}
  // Errors travel as negated errno values, so ENOLCK is returned as -ENOLCK.
  int lockDirectory() override { return -error_; }

 private:
  int error_;
};

// One user record of 15 lines: the name twice, then fields 3 to 15 with the date as the sixth.
std::string userLines(const std::string& name, const std::string& date) {
  std::string lines = name + "\r\n" + name + "\r\n";
  for (int field = 3; field <= 15; ++field) {
    lines += (field == 6 ? date : "f" + std::to_string(field)) + "\r\n";
  }
  return lines;
}

TEST(DryRunTest, GoesOnWithoutALockThatCannotBeHadAndSaysSo) {
  struct Case {
    const char* what;
    int error;
    int status;
    std::string errors;
  };
  const std::string kSummary =
      "velmora-maint: 2 users read, 1 kept, 1 dropped, 1 score line carried; "
      "would rotate (dry run)\n";
  const Case kCases[] = {
      {"no locks on this filesystem", ENOLCK, 0,
       kSummary +
           "velmora-maint: dry run: this directory could not be locked (No "
           "locks available), so a run started meanwhile could have changed "
           "the files this preview read\n"},
      // Another run's lock is the one a preview must not pass.
      {"held by another run", EWOULDBLOCK, 70,
       "velmora-maint: another run is using this directory; nothing was "
       "touched\n"},
      // Nor a directory it cannot open: there is nothing to preview.
      {"a directory that cannot be opened", EACCES, 75,
       "velmora-maint: this directory cannot be locked against a second "
       "run; nothing was touched\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    // With the clock at 15 May 2024, Anna's record is one day old and kept, while Bob's is over
    // four months old and dropped. Only ANNA's score line is carried, which gives the counts in
    // kSummary.
    dir.write("user.suc",
              userLines("Anna", "05-14-2024") + userLines("Bob", "01-02-2024"));
    dir.write("score.suc", "ANNA,1\r\nbob,2\r\n");
    auto before = dir.snapshot();
    FakePlatform fake;
    fake.clock.reading = {2024, 5, 15, 10, 0, 0, 0};
    LockAnswering files(*fake.files, c.error);
    Platform platform{files, fake.terminal, fake.keyboard, fake.clock,
                      fake.printer};

    int status = dryRun(platform, {}, {}, RunOptions{});

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fake.terminal.stderrBytes, c.errors);
    // The rename line must appear exactly when the run succeeded; a run stopped at the lock must
    // print no plan.
    EXPECT_EQ(fake.terminal.stdoutBytes.find(
                  "dry run: user.suc would become") != std::string::npos,
              c.status == 0)
        << fake.terminal.stdoutBytes;
    // Comparing names and bytes also catches a new file left behind, not just a changed one.
    EXPECT_EQ(dir.snapshot(), before);
  }
}

}  // namespace
