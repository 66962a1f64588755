// The whole-run state, passed by reference to every service so that each
// test builds a fresh one.
#ifndef VELMORA_SERVICES_RUNTIME_RUNTIME_H_
#define VELMORA_SERVICES_RUNTIME_RUNTIME_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/spill_files.h"
#include "services/files/channels.h"
#include "services/runtime/failure.h"
#include "services/runtime/keys.h"
#include "services/runtime/messages.h"
#include "services/runtime/noted_users.h"
#include "services/runtime/progress_state.h"
#include "services/screen/screen.h"
#include "services/screen/terminal_writer.h"
#include "services/text/text_space.h"

struct RunState {
  FailureCode currentFailure = 0;
  bool rotationHeldBack = false;  ///< --max-drop kept the files as they were
  bool paused = false;
  bool breakFlag = false;
  bool keysInstalled = false;
  bool stdinRedirected = false;  ///< standard output's is `screen.redirected`
  bool spareListed = false;      ///< the summary counts the spared users
  bool preview = false;          ///< the summary tells what would be done
  /// A request refused once the files were looked at, before anything
  /// changed (a name a restore cannot take): exit status 2.
  bool refused = false;
};

/// What the run did, for the summary a sysop reads at a glance; every engine
/// of the record loop keeps it up to date.
struct RunCounts {
  bool userFileOpened = false;  ///< the run got as far as reading users
  std::uint64_t usersRead = 0;  ///< records whose 15 fields were read
  std::uint64_t usersKept = 0;
  std::uint64_t usersDropped = 0;
  std::uint64_t scoreLinesCarried = 0;
  int renamesDone = 0;            ///< of the rotation's four
  std::uint64_t usersSpared = 0;  ///< kept by --spare alone, among the kept
  /// Dropped with a record date that is no date, or one after today.
  std::uint64_t usersDroppedOddDate = 0;
};

/// --max-drop: a percentage of the users read, kept exact as units / scale.
struct DropCap {
  bool set = false;
  std::uint64_t units = 0;  ///< the percentage times `scale`
  std::uint64_t scale = 1;  ///< a power of ten
  std::string text;         ///< as it was given, for messages
};

/// What the tool asks of a run beyond its command tail.
struct RunOptions {
  /// Where the backups of earlier runs are moved before the run starts;
  /// empty for nowhere.
  std::string archiveDirectory;
  /// More users dropped than this holds the rotation back.
  DropCap maxDrop;
  /// The summary line also goes to the system log.
  bool syslog = false;
  /// --spare: names carried whatever their date, upper-cased and sorted.
  std::vector<std::string> spareNames;
  bool spare = false;
  /// --archive in a real run: this run's backups, the users it dropped and
  /// spared and its report go into a dated folder after the rotation.
  bool recordRun = false;
  /// --keep: dated folders left after the rotation; 0 keeps all.
  int keep = 0;
  /// --compress: the archived backups are stored gzip-compressed.
  bool compress = false;
  /// --quiet: neither the progress line nor the summary line.
  bool quiet = false;
  /// The memory budget of the run in bytes (--memory, or the default the
  /// limits of the process give); 0 when none was set.
  std::uint64_t memoryBudget = 0;
  /// The process has an address-space limit: what is reserved counts as
  /// much as what is used.
  bool addressSpaceLimited = false;
  /// --temp-dir: where spill files go; empty for the current directory.
  std::string tempDirectory;
  /// --dry-run: nothing of the directory changes, and the summary says so.
  bool dryRun = false;
};

/// Which record of which reading channel the record loop is at, for the
/// line a failure says; `record` 0 outside the loop.
struct ReadingPlace {
  int channel = 0;
  std::uint64_t record = 0;  ///< 1 for the first record
  int field = 0;             ///< 1 to 15 while one of its fields is read
  std::string name;          ///< the record's first field, once read
};

struct Runtime {
  explicit Runtime(Platform& p) : platform(p), keys(p.keyboard) {}
  /// The new files' handles are the table's to the end of the run.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Platform& platform;
  /// The run's own spill files, made at their first need; before every
  /// member that may hold one of them open.
  std::unique_ptr<SpillFiles> spillFiles;
  /// Set when a spill write met the file size limit, from any thread.
  std::atomic<bool> spillOverSizeLimit{false};
  KeyState keys;
  TextSpace text;
  ChannelTable channels;
  ScreenState screen;
  TerminalFront front;  ///< what the console terminal shows
  RunState run;
  RunCounts counts;
  RunOptions options;
  RunRecord record;
  ProgressState progress;
  CodePosition position;      ///< the statement the logic is at
  std::string commandSource;  ///< the command tail as the system gave it
  int subroutineDepth = 0;
  std::string fieldBytes;  ///< scratch for the field read
  /// Kept by the loop that reads record by record where it costs nothing,
  /// and set by the other before it raises.
  ReadingPlace reading;
  /// What a failure that ends the run says on standard error (without the
  /// program's name); empty when it says nothing beyond the report.
  std::string diagnostic;
};

/// Raises `code` and leaves `diagnostic` to be said on standard error once
/// the report is written and the terminal is given back.
[[noreturn]] void raiseFailureSaying(Runtime& rt, FailureCode code,
                                     std::string diagnostic);

#endif  // VELMORA_SERVICES_RUNTIME_RUNTIME_H_
