// gen_directory DIR USERS SCORES_PER_USER [SEED]
//
// Writes DIR/user.suc and DIR/score.suc shaped like a live installation, for
// the benchmark. Dates are relative to today's local date, so about 70% of
// the users are recent enough to be carried and 30% are old enough to be
// dropped. Fields never hold a comma, quote, CR, LF or 0x1A and never start
// or end with a space, and none is empty, so every file reads back field for
// field. Output depends only on SEED and today's date. The files come from
// the generator the equivalence tests use, with none of its damage.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "testing/directory_generator.h"

namespace {

// A generated file written as it is made, with one fwrite per few MiB.
class FileOut {
 public:
  explicit FileOut(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
    }
    generated_.flush = [this](std::string_view bytes) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail();
      }
    };
  }
  ~FileOut() { close(); }
  GeneratedFile& generated() { return generated_; }
  void close() {
    if (file_ == nullptr) {
      return;
    }
    generated_.handOver();
    if (std::fclose(file_) != 0) {
      fail();
    }
    file_ = nullptr;
  }

 private:
  [[noreturn]] void fail() {
    std::perror(path_.c_str());
    std::exit(1);
  }
  std::string path_;
  std::FILE* file_ = nullptr;
  GeneratedFile generated_;
};

[[noreturn]] void usage() {
  std::fputs("usage: gen_directory DIR USERS SCORES_PER_USER [SEED]\n", stderr);
  std::exit(2);
}

std::uint64_t parseCount(const char* s) {
  std::uint64_t v = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, v);
  if (ec != std::errc{} || p != end || p == s) {
    usage();
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    usage();
  }
  std::string dir = argv[1];
  std::uint64_t users = parseCount(argv[2]);
  std::uint64_t perUser = parseCount(argv[3]);
  std::uint64_t seed = argc == 5 ? parseCount(argv[4]) : 1;
  // Score lines are shuffled through an array of 32-bit user numbers.
  if (users >= 0xFFFFFFFFull || perUser > 1000 ||
      users * perUser >= 0xFFFFFFFFull) {
    std::fputs("gen_directory: too many users or score lines\n", stderr);
    return 2;
  }

  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  DirectoryShape shape;
  shape.users = users;
  shape.scoreLines = users * perUser;
  shape.today = std::chrono::year_month_day{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};

  FileOut userFile(dir + "/user.suc");
  FileOut scoreFile(dir + "/score.suc");
  DirectoryGenerator generator(seed);
  std::uint64_t orphans =
      generator.generate(shape, userFile.generated(), scoreFile.generated());
  std::uint64_t userBytes = userFile.generated().size();
  std::uint64_t scoreBytes = scoreFile.generated().size();
  userFile.close();
  scoreFile.close();

  std::fprintf(stderr,
               "gen_directory: %llu users (%llu bytes), %llu score lines "
               "(%llu unmatched, %llu bytes)\n",
               static_cast<unsigned long long>(users),
               static_cast<unsigned long long>(userBytes),
               static_cast<unsigned long long>(shape.scoreLines),
               static_cast<unsigned long long>(orphans),
               static_cast<unsigned long long>(scoreBytes));
  return 0;
}
