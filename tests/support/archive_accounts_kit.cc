/*
 * Runs steps under another account, writes and reads files through raw system calls, and lays out
 * numbered months of live files. asNobody drops its rights in a forked child, so the calling
 * process keeps its own. startNextMonth clears the rotated files and hands over to writeMonth, so
 * a list passed to both grows by two entries a month, users before scores.
 */
#include "tests/support/archive_accounts_kit.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/archive_kit.h"

namespace archive_accounts {

bool becomeNobody() {
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(kNoGroup) == 0 &&
         setuid(kNobody) == 0;
}

bool asNobody(const std::function<bool()>& step) {
  pid_t pid = fork();
  if (pid == 0) {
    // _exit leaves the parent's exit handlers and buffered output, copied by fork, alone. A failed
    // drop of rights counts as a failed step.
    _exit(becomeNobody() && step() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  // O_EXCL also refuses a symbolic link at the path, even a dangling one.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    return false;
  }
  bool whole = write(fd, bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && whole;
}

std::string monthFolder(int months) {
  std::string date = dateMonthsFromToday(months, 1);  // mm-dd-yyyy
  // 03-01-2024 becomes 2024-03-01.
  return date.substr(6, 4) + "-" + date.substr(0, 2) + "-" + date.substr(3, 2);
}

std::string slurp(const std::string& path) {
  std::string bytes;
  // O_NOFOLLOW makes the open of a link fail; O_NONBLOCK keeps a FIFO without a writer from
  // blocking it.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return bytes;
  }
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

void writeMonth(const TestDirectory& dir, int n,
                std::vector<std::string>* all) {
  std::string users = userRecord("Anna" + std::to_string(n), "ann", recent()) +
                      userRecord("Bob" + std::to_string(n), "bob", old());
  std::string scores =
      "ann," + std::to_string(n) + "\r\nbob," + std::to_string(n) + "\r\n";
  dir.write("user.suc", users);
  dir.write("score.suc", scores);
  if (all != nullptr) {
    all->push_back(users);
    all->push_back(scores);
  }
}

bool startNextMonth(const TestDirectory& dir, int n,
                    std::vector<std::string>* all) {
  if (!dir.exists("USER.SUC")) {
    return false;  // not rotated: the same live files go again
  }
  std::filesystem::remove(dir.path() + "/USER.SUC");
  std::filesystem::remove(dir.path() + "/SCORE.SUC");
  writeMonth(dir, n, all);
  return true;
}

}  // namespace archive_accounts
