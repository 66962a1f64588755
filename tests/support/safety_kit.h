// What the end-to-end tests of the run in a hostile directory share: a
// runner that catches standard error apart from the summary line, the live
// files of two users, and waits on what a running binary does.
#ifndef VELMORA_TESTS_SUPPORT_SAFETY_KIT_H_
#define VELMORA_TESTS_SUPPORT_SAFETY_KIT_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

std::string slurp(const std::string& path);

struct Checked {
  RunResult result;
  std::string errors;   ///< standard error but the summary line
  std::string summary;  ///< the summary line a run that read users ends with
};

// Runs the binary in a directory with standard error caught; `more` runs in
// the child before it becomes the binary (false: exit 127).
class Runner {
 public:
  StartedRun start(const TestDirectory& dir,
                   const std::vector<std::string>& arguments = {},
                   const std::function<bool()>& more = {}) const;
  Checked finish(StartedRun started) const;
  Checked run(const TestDirectory& dir,
              const std::vector<std::string>& arguments = {},
              const std::function<bool()>& more = {}) const;

 private:
  TestDirectory scratch_;
  std::string errors_ = scratch_.path() + "/stderr";
};

// True once the process has `path` open (ten seconds at most): the new
// files have no name while the run writes them, so this is how a test
// knows the run is reading.
bool waitForOpen(pid_t pid, const std::string& path);

/// `line` as the run says it on standard error.
std::string said(const std::string& line);

/// Anna's record, and Anna's and Bob's, both recent, with their score lines.
extern const std::string kAnna;
extern const std::string kUsers;
extern const std::string kScores;

void writeLiveFiles(const TestDirectory& dir);

// Users enough that the report overfills the pipe of standard output: a
// run started and not yet finished then waits on the full pipe in the
// middle of its users, held by a real condition instead of a pause.
extern const std::string kManyUsers;

/// True once `done` is (ten seconds at most).
bool waitFor(const std::function<bool()>& done);

// True once the run waits on its full standard output.
bool heldOnFullPipe(const StartedRun& started);

/// The live files as writeLiveFiles left them, and no backup.
void expectLiveFilesKept(const TestDirectory& dir);

std::string pathIn(const TestDirectory& dir, const std::string& name);

#endif  // VELMORA_TESTS_SUPPORT_SAFETY_KIT_H_
