// measure [-t SECONDS] REPORT COMMAND [ARG...]
// measure [-t SECONDS] -c REPORT IN OUT BYTES [IN OUT BYTES...]
//
// Runs COMMAND (or, with -c, the copy baseline) in a child process and writes
// one line to REPORT:
//   status=STATUS wall=S user=S sys=S maxrss_kib=K
// STATUS is the exit code, "signal:N", or "timeout" when the child was killed
// after SECONDS (default 0: no limit). The child keeps this process's
// standard streams, so the caller redirects them.
//
// The copy baseline is the least any run must do: read every byte of each IN
// and write BYTES bytes to OUT through ordinary read/write calls with a 1 MiB
// buffer. The child re-executes this program to do it, so that exec, the
// loader and process exit count as they do for COMMAND. It deliberately avoids
// copy_file_range and sendfile, which a program that parses its input cannot
// use.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t timedOut = 0;

void onAlarm(int) {
  timedOut = 1;
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: measure [-t SECONDS] REPORT COMMAND [ARG...]\n"
      "       measure [-t SECONDS] -c REPORT IN OUT BYTES [IN OUT BYTES...]\n",
      stderr);
  std::exit(2);
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Runs in the child; returns its exit code.
int copyBaseline(char** triples, int count) {
  constexpr size_t kChunk = 1u << 20;
  std::vector<char> buf(kChunk, 'x');
  for (int t = 0; t < count; ++t) {
    const char* in = triples[3 * t];
    const char* out = triples[3 * t + 1];
    unsigned long long want = std::strtoull(triples[3 * t + 2], nullptr, 10);
    int ifd = ::open(in, O_RDONLY);
    int ofd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ifd < 0 || ofd < 0) {
      std::perror(ifd < 0 ? in : out);
      return 1;
    }
    for (;;) {
      ssize_t r = ::read(ifd, buf.data(), kChunk);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0) {
        std::perror(in);
        return 1;
      }
      if (r == 0)
        break;
      size_t n = static_cast<size_t>(r);
      if (n > want)
        n = static_cast<size_t>(want);
      if (!writeAll(ofd, buf.data(), n)) {
        std::perror(out);
        return 1;
      }
      want -= n;
    }
    // An output larger than its input is padded from the buffer.
    while (want > 0) {
      size_t n = want < kChunk ? static_cast<size_t>(want) : kChunk;
      if (!writeAll(ofd, buf.data(), n)) {
        std::perror(out);
        return 1;
      }
      want -= n;
    }
    if (::close(ofd) != 0) {
      std::perror(out);
      return 1;
    }
    ::close(ifd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--copy-child") == 0) {
    if ((argc - 2) % 3 != 0)
      usage();
    return copyBaseline(argv + 2, (argc - 2) / 3);
  }
  int i = 1;
  unsigned timeout = 0;
  bool copy = false;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      timeout = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "-c") == 0) {
      copy = true;
    } else {
      usage();
    }
  }
  if (argc - i < 2)
    usage();
  const char* report = argv[i++];
  int rest = argc - i;
  if (copy && (rest % 3 != 0))
    usage();

  struct sigaction sa {};
  sa.sa_handler = onAlarm;  // no SA_RESTART: the alarm must interrupt wait4
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  if (pid == 0) {
    if (copy) {
      std::vector<char*> args{argv[0], const_cast<char*>("--copy-child")};
      args.insert(args.end(), argv + i, argv + argc);
      args.push_back(nullptr);
      execv("/proc/self/exe", args.data());
      std::perror("/proc/self/exe");
      _exit(127);
    }
    execvp(argv[i], argv + i);
    std::perror(argv[i]);
    _exit(127);
  }
  if (timeout != 0)
    alarm(timeout);

  int status = 0;
  struct rusage ru {};
  bool killed = false;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 1;
    }
    if (timedOut && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  auto end = std::chrono::steady_clock::now();
  alarm(0);

  std::string state;
  if (killed) {
    state = "timeout";
  } else if (WIFEXITED(status)) {
    state = std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    state = "signal:" + std::to_string(WTERMSIG(status));
  } else {
    state = "unknown";
  }
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) +
           static_cast<double>(tv.tv_usec) / 1e6;
  };
  std::FILE* out = std::fopen(report, "w");
  if (out == nullptr) {
    std::perror(report);
    return 1;
  }
  // ru_maxrss is in KiB on Linux.
  std::fprintf(out, "status=%s wall=%.6f user=%.6f sys=%.6f maxrss_kib=%ld\n",
               state.c_str(),
               std::chrono::duration<double>(end - start).count(),
               seconds(ru.ru_utime), seconds(ru.ru_stime), ru.ru_maxrss);
  return std::fclose(out) == 0 ? 0 : 1;
}
