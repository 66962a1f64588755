// Helpers of the end-to-end tests: the built binary run in a temporary
// directory, with standard output redirected or on a pseudo-terminal.
#ifndef VELMORA_TESTS_SUPPORT_E2E_H_
#define VELMORA_TESTS_SUPPORT_E2E_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_directory.h"
#include "testing/tmpfs_mount.h"

/// The date `daysAgo` days before today (negative: after), as mm-dd-yyyy.
std::string dateDaysAgo(int daysAgo);
/// Today's local date moved by whole months (negative: back), day kept
/// within the month, as mm-dd-yyyy.
std::string dateMonthsFromToday(int months, int day);

/// One user record as 15 CR LF lines; fields 3-5 and 7-15 are filled in.
std::string userRecord(const std::string& name, const std::string& key,
                       const std::string& date);

struct RunResult {
  int status = -1;     ///< exit status, or 128 + signal
  std::string output;  ///< standard output
  std::string errors;  ///< standard error
};

/// Today's local date as the archive names its folders: YYYY-MM-DD.
std::string todayFolderName();

/// The local day on which the file at `path` last changed, as the archive
/// names the folder of backups it finds: YYYY-MM-DD. Under a faked clock
/// this is still the real day, as it is for the binary.
std::string changeDayFolderName(const std::string& path);

/// The entries that run the binary under a clock that starts at `when`
/// ("YYYY-MM-DD hh:mm:ss", local time) and goes on from there; empty where
/// the faking library is not installed. Only the calendar clock is faked:
/// timeouts and file times stay real.
std::vector<std::string> fakedClock(const std::string& when);

/// The manifest.txt a run's folder of the archive holds after it made the
/// live files of `dir` (USER.SUC and SCORE.SUC) as they are now.
std::string manifestOf(const TempDirectory& dir);

/// Every file of the folder at `path` by name, with its bytes.
std::map<std::string, std::string> filesIn(const std::string& path);

/// A directory of its own for one test; removed afterwards.
class TestDirectory : public TempDirectory {
 public:
  TestDirectory() : TempDirectory("velmora-e2e") {}

  /// Runs the binary here with standard output to a pipe and standard input
  /// from /dev/null; `environment` entries are added to the current ones.
  RunResult run(const std::vector<std::string>& arguments = {},
                const std::vector<std::string>& environment = {}) const;
};

/// A run started in the background: its process and the read ends of its
/// standard output and standard error.
struct StartedRun {
  pid_t pid = -1;
  int output = -1;
  int errors = -1;
  std::string outputSoFar;  ///< read by waitForOutput, not yet by finishRun
};

/// Reads the run's standard output until it holds `text` (true), or until
/// it ends or ten seconds pass (false). The new files have no name while
/// the run writes them, so what it prints is how a test sees how far it is.
bool waitForOutput(StartedRun& started, const std::string& text);

/// Starts the binary in `directory` with standard output and error to pipes,
/// standard input from /dev/null and no controlling terminal; `inChild`
/// runs in the child before it enters the directory (false: exit 127).
StartedRun startRun(const std::string& directory,
                    const std::vector<std::string>& arguments = {},
                    const std::vector<std::string>& environment = {},
                    const std::function<bool()>& inChild = {});

/// Reads the run's output and errors to their ends and waits for it.
RunResult finishRun(StartedRun started);

/// In a child process: adds `environment` and becomes the binary.
[[noreturn]] void execBinary(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment);

/// The binary under test.
const char* binaryPath();

/// Copies the binary under test into `folder` (made 0755), where any
/// account may run it: a checkout may lie in a folder that only its owner
/// may enter. Returns the copy's path, for VELMORA_BINARY in a child.
std::string binaryCopyIn(const TempDirectory& folder);

/// Splits redirected output at CR LF.
std::vector<std::string> outputLines(const std::string& output);

/// Splits standard error at LF.
std::vector<std::string> errorLines(const std::string& errors);

/// The report lines of a redirected run: what follows the 37 frame lines.
std::vector<std::string> reportLines(const std::string& output);

/// The message of the last failure report, without its code position.
std::string failureLine(const std::string& output);

#endif  // VELMORA_TESTS_SUPPORT_E2E_H_
