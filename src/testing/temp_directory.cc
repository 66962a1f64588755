/*
 * Makes, fills, inspects and removes a directory on the real disk, and moves the process into a
 * directory and back. Names given to the members are joined to the stored path, so they still work
 * after a change of directory as long as that path is absolute. Where a fresh directory is also
 * made the current one, the member that entered it is destroyed before the base that owns the
 * tree, so the process has left before the removal starts.
 */
#include "testing/temp_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDirectory::TempDirectory(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                        "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the six X in place, so the pattern must be writable and end in them;
  // afterwards it holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a test directory");
  }
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  // A test may have taken the owner's rights away to make a real refusal.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void TempDirectory::write(const std::string& name,
                          const std::string& bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDirectory::read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream content;
  // An unopened or empty buffer only sets a failure flag on `content`, so both come out as an
  // empty text.
  content << in.rdbuf();
  return content.str();
}

bool TempDirectory::exists(const std::string& name) const {
  return std::filesystem::exists(path_ + "/" + name);
}

std::vector<std::string> TempDirectory::names(const std::string& folder) const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(
           folder.empty() ? path_ : path_ + "/" + folder)) {
    out.push_back(entry.path().filename().string());
  }
  // The iterator gives names in no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> TempDirectory::snapshot() const {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    std::string name = entry.path().filename().string();
    out[name] = entry.is_regular_file() ? read(name) : "<not a file>";
  }
  return out;
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& path)
    : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (previous_ < 0 || ::chdir(path.c_str()) != 0) {
    // A constructor that throws gets no destructor call, so the handle is closed here.
    if (previous_ >= 0) {
      ::close(previous_);
    }
    throw std::runtime_error("cannot enter the test directory");
  }
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
  if (::fchdir(previous_) != 0) {
    // Nothing better to do in a destructor; the directory is left as it is.
  }
  ::close(previous_);
}
