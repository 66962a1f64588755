// A scratch directory of the fuzz targets, made the current one only while
// an input runs: libFuzzer reads its corpus by relative paths in between.
#ifndef VELMORA_FUZZ_FUZZ_DIRECTORY_H_
#define VELMORA_FUZZ_FUZZ_DIRECTORY_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

class FuzzDirectory {
 public:
  /// The process's one scratch directory, made on first use and left for
  /// the system's temporary directory cleaning.
  static const std::string& path() {
    static const std::string made = [] {
      const char* base = getenv("TMPDIR");
      std::string pattern =
          std::string(base != nullptr && *base ? base : "/tmp") +
          "/velmora-fuzz-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
      }
      return pattern;
    }();
    return made;
  }

  FuzzDirectory() : previous_(::open(".", O_RDONLY | O_DIRECTORY)) {
    if (previous_ < 0 || chdir(path().c_str()) != 0) {
      std::abort();
    }
  }
  ~FuzzDirectory() {
    if (fchdir(previous_) != 0) {
      std::abort();
    }
    ::close(previous_);
  }
  FuzzDirectory(const FuzzDirectory&) = delete;
  FuzzDirectory& operator=(const FuzzDirectory&) = delete;

  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream(path() + "/" + name, std::ios::binary | std::ios::trunc)
        << bytes;
  }

 private:
  int previous_;
};

#endif  // VELMORA_FUZZ_FUZZ_DIRECTORY_H_
