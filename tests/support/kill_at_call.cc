/*
 * Forks the binary under ptrace and steps it from one system call stop to the next, counting
 * entries into the chosen calls. At the wanted one the child is killed, or the callback runs and
 * the child is let go. A traced child stops at its exec, and the parent sets its options there,
 * before the binary makes a call.
 */
#include "tests/support/kill_at_call.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)

Traced runAndKillAt(const TestDirectory& dir, std::initializer_list<long> calls,
                    int occurrence, int* seen,
                    const std::vector<std::string>& arguments,
                    const AtStop& instead, int* exitStatus,
                    const std::vector<std::string>& environment) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    setsid();
    if (chdir(dir.path().c_str()) != 0 ||
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(126);
    }
    execBinary(arguments, environment);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    return Traced::cannotTrace;  // the child never reached its exec
  }
  // TRACESYSGOOD adds 0x80 to the signal of a system call stop, which tells it from a plain
  // SIGTRAP; EXITKILL ends the child if the test process dies.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  // System call stops alternate between entry and exit, so the flag flips at each; signal stops
  // `continue` before the flip.
  bool entering = true;
  *seen = 0;
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr,
           reinterpret_cast<void*>(static_cast<long>(signal)));
    signal = 0;
    if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) ||
        WIFSIGNALED(status)) {
      return Traced::exited;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // Other signals are handed on when the child resumes; a plain SIGTRAP is dropped.
      signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    if (entering) {
      user_regs_struct regs;
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      for (long call : calls) {
        // One count covers all of `calls` together. An `occurrence` of 0 never matches, so the run
        // finishes and `seen` holds the total.
        if (static_cast<long>(regs.orig_rax) == call && ++*seen == occurrence) {
          if (instead) {
            instead();
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            waitpid(pid, &status, 0);
            if (exitStatus != nullptr) {
              *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            return Traced::exited;
          }
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          return Traced::killed;
        }
      }
    }
    entering = !entering;
  }
}

#endif
