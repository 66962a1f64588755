/*
 * Starts the binary in a child process, collects what it prints and its exit status, and prepares
 * or takes apart the text that tests compare. startRun hands back a StartedRun, which
 * waitForOutput may read from any number of times before finishRun consumes it; TestDirectory::run
 * joins the two ends for a run that needs no attention between. The other helpers compute dates,
 * build records and manifests, split output into lines and set up a faked clock.
 */
#include "tests/support/e2e.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/digest.h"

extern char** environ;

namespace {

// tm counts months from 0 and years from 1900: month 2, day 5, year 124 prints as 03-05-2024.
std::string format(const std::tm& t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", t.tm_mon + 1,
                t.tm_mday, t.tm_year + 1900);
  return buffer;
}

// Frame lines of the redirected output: 25 shaded, the title, 11 blank.
constexpr std::size_t kFrameLines = 37;

}  // namespace

std::string dateDaysAgo(int daysAgo) {
  std::time_t now = std::time(nullptr);
  std::tm t;
  localtime_r(&now, &t);
  // The day may fall to zero or below, or pass the month's end; mktime carries it over. One day
  // before March 1 is day 0, which becomes the last of February.
  t.tm_mday -= daysAgo;
  // From noon, a daylight saving shift of an hour cannot move the result into a neighbouring day.
  t.tm_hour = 12;
  std::mktime(&t);
  return format(t);
}

std::string dateMonthsFromToday(int months, int day) {
  std::time_t now = std::time(nullptr);
  std::tm t;
  localtime_r(&now, &t);
  // Counting in months lets the year borrow: January 2024 less 3 is 124 * 12 + 0 - 3 = 1485, so
  // year 123 and month 9, October 2023.
  int total = t.tm_year * 12 + t.tm_mon + months;
  t.tm_year = total / 12;
  t.tm_mon = total % 12;
  t.tm_mday = day;
  return format(t);
}

std::string userRecord(const std::string& name, const std::string& key,
                       const std::string& date) {
  std::string out = name + "\r\n" + key + "\r\n";
  for (int field = 3; field <= 15; ++field) {
    if (field == 6) {
      out += date;
    } else {
      out += 'f';
      out += std::to_string(field);
    }
    out += "\r\n";
  }
  return out;
}

RunResult TestDirectory::run(
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment) const {
  return finishRun(startRun(path(), arguments, environment));
}

void execBinary(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    // putenv keeps the pointer rather than a copy, so the strings must live until execv.
    putenv(const_cast<char*>(entry.c_str()));
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binaryPath()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  execv(binaryPath(), argv.data());
  // Reached only when execv fails; 127 is also the shell's status for a command it cannot run.
  _exit(127);
}

StartedRun startRun(const std::string& directory,
                    const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment,
                    const std::function<bool()>& inChild) {
  int pipeFds[2];
  int errorFds[2];
  if (pipe(pipeFds) != 0 || pipe(errorFds) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(errorFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(errorFds[0]);
    close(errorFds[1]);
    // No controlling terminal: the run behaves as under cron.
    setsid();
    // The streams are already redirected here, so what inChild prints lands in the pipes. Limits
    // and accounts it sets carry over to the binary.
    if ((inChild && !inChild()) || chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    execBinary(arguments, environment);
  }
  // While the parent held a write end, finishRun would never see the end of the output.
  close(pipeFds[1]);
  close(errorFds[1]);
  return {pid, pipeFds[0], errorFds[0], ""};
}

bool waitForOutput(StartedRun& started, const std::string& text) {
  char buffer[65536];
  for (int waited = 0; waited < 10000;) {
    // The search covers everything read so far, so a text split between two reads is found, and
    // one read by an earlier call returns at once.
    if (started.outputSoFar.find(text) != std::string::npos) {
      return true;
    }
    struct pollfd fd = {started.output, POLLIN, 0};
    int ready = poll(&fd, 1, 100);
    waited += 100;
    if (ready <= 0) {
      continue;
    }
    ssize_t n = ::read(started.output, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    started.outputSoFar.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

RunResult finishRun(StartedRun started) {
  RunResult result;
  // Begins with what waitForOutput already took from the pipe, which cannot be read again.
  result.output = started.outputSoFar;
  char buffer[65536];
  // Both at once, so that neither pipe fills while the other is read.
  struct pollfd fds[2] = {{started.output, POLLIN, 0},
                          {started.errors, POLLIN, 0}};
  std::string* into[2] = {&result.output, &result.errors};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe's end arrives as POLLHUP, so any event leads to a read, which then returns
      // 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, and the loop ends once both are -1.
        fds[i].fd = -1;
      }
    }
  }
  int status = 0;
  // Waiting comes after both pipes are drained: a child blocked on a full pipe would never exit.
  waitpid(started.pid, &status, 0);
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

const char* binaryPath() {
  const char* overridden = std::getenv("VELMORA_BINARY");
  // An empty variable counts as unset and falls back to the path compiled in.
  return overridden != nullptr && *overridden ? overridden : VELMORA_BINARY;
}

std::string binaryCopyIn(const TempDirectory& folder) {
  const std::string copy = folder.path() + "/velmora-maint";
  std::filesystem::copy_file(binaryPath(), copy,
                             std::filesystem::copy_options::overwrite_existing);
  if (::chmod(folder.path().c_str(), 0755) != 0 ||
      ::chmod(copy.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot open " + copy + " to every account");
  }
  return copy;
}

std::vector<std::string> outputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = output.find("\r\n", start);
    if (end == std::string::npos) {
      // A tail without CR LF still counts as a line, while a closing CR LF adds no empty one:
      // "a\r\n\r\nb" gives "a", "" and "b".
      if (start < output.size()) {
        lines.push_back(output.substr(start));
      }
      return lines;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 2;
  }
}

std::vector<std::string> errorLines(const std::string& errors) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = errors.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(errors.substr(start, end - start));
  }
  if (start < errors.size()) {
    lines.push_back(errors.substr(start));
  }
  return lines;
}

std::vector<std::string> reportLines(const std::string& output) {
  std::vector<std::string> lines = outputLines(output);
  // Guards the iterator below, which would otherwise pass the end of a shorter output.
  if (lines.size() <= kFrameLines) {
    return {};
  }
  return {lines.begin() + kFrameLines, lines.end()};
}

std::string failureLine(const std::string& output) {
  static const std::string kReportTail =
      " in line No line number in module VELMORA  at address ";
  std::vector<std::string> lines = outputLines(output);
  // Searched from the end, so the last report wins: a line starting "Disk full in line No line
  // number" yields "Disk full".
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::size_t at = it->find(kReportTail);
    if (at != std::string::npos) {
      return it->substr(0, at);
    }
  }
  return "";
}

std::string todayFolderName() {
  std::time_t now = std::time(nullptr);
  std::tm t;
  localtime_r(&now, &t);
  char name[16];
  std::strftime(name, sizeof name, "%Y-%m-%d", &t);
  return name;
}

std::string changeDayFolderName(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    throw std::runtime_error("cannot stat " + path);
  }
  std::tm t;
  // This is the inode's change time, not the modification time, which a program can set at will.
  localtime_r(&info.st_ctim.tv_sec, &t);
  char name[16];
  std::strftime(name, sizeof name, "%Y-%m-%d", &t);
  return name;
}

std::string manifestOf(const TempDirectory& dir) {
  std::string text = "velmora-maint manifest 1\r\n";
  // The order is fixed because the manifest is compared as text.
  for (const char* name : {"USER.SUC", "SCORE.SUC"}) {
    std::string bytes = dir.read(name);
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    text += std::string(name) + " " + std::to_string(bytes.size()) + " " +
            hash.hexDigest() + "\r\n";
  }
  return text;
}

std::vector<std::string> fakedClock(const std::string& when) {
#if VELMORA_SANITIZED
  // The faking library asks for memory from inside the clock call that the
  // address sanitizer's start makes, and the two can wait on each other.
  (void)when;
  return {};
#endif
  glob_t found;
  std::string library;
  // The braces cover /usr/lib itself, its direct subfolders and /usr/lib64; the first match is
  // taken.
  if (glob("/usr/lib{,/*,64}/faketime/libfaketime.so.1", GLOB_BRACE, nullptr,
           &found) == 0) {
    library = found.gl_pathv[0];
  }
  globfree(&found);
  if (library.empty()) {
    return {};
  }
  // "@" starts the clock there and lets it run; with the monotonic clock and
  // file times left real, polls and timeouts behave, and the binary's file
  // times agree with what the test reads.
  return {"LD_PRELOAD=" + library, "FAKETIME=@" + when,
          "FAKETIME_DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1"};
}

std::map<std::string, std::string> filesIn(const std::string& path) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // A fresh stream for each file: inserting an empty file sets failbit, which would stop later
    // insertions into a shared one.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}
