// Runs the built binary on a real pseudo-terminal, so that tests can type
// keys and read what the program drew.
#ifndef VELMORA_TESTS_SUPPORT_PTY_H_
#define VELMORA_TESTS_SUPPORT_PTY_H_

#include <sys/types.h>

#include <string>
#include <vector>

class PtySession {
 public:
  /// Starts `binaryPath()` with `arguments` in `directory` on a new terminal
  /// of `rows` x `columns`; `environment` entries are added to the current
  /// ones. Standard input and output are the terminal unless `stdoutFile`
  /// names a file for standard output or `stdinFile` one for standard input;
  /// the terminal stays the controlling one either way.
  PtySession(const std::string& directory,
             const std::vector<std::string>& arguments, int rows = 25,
             int columns = 80, const std::vector<std::string>& environment = {},
             const std::string& stdoutFile = "",
             const std::string& stdinFile = "");
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  /// Types bytes at the terminal.
  void send(const std::string& bytes);
  /// Reads until `text` has appeared in the output or the time is up;
  /// true when it appeared.
  bool waitFor(const std::string& text, int timeoutMs = 10000);
  /// Reads what the program writes for `timeoutMs`, so that it never waits
  /// on a full terminal while the test waits on something else.
  void drain(int timeoutMs);
  /// Reads until the program ends; its exit status, 128 + signal, or -1
  /// when it did not end in time (it is then killed).
  int waitExit(int timeoutMs = 20000);
  /// Everything the program wrote to the terminal so far.
  const std::string& output() const { return output_; }
  /// The terminal's settings as `stty -g` prints them, read from our side.
  std::string settings() const;
  /// The settings every session's terminal starts with, in the same form.
  static std::string initialSettings();
  pid_t pid() const { return pid_; }
  int master() const { return master_; }

 private:
  void readAvailable(int timeoutMs);

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string output_;
};

#endif  // VELMORA_TESTS_SUPPORT_PTY_H_
