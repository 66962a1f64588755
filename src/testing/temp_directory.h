// The temporary directories of every test: unit tests, end-to-end tests and
// fuzz targets.
#ifndef VELMORA_TESTING_TEMP_DIRECTORY_H_
#define VELMORA_TESTING_TEMP_DIRECTORY_H_

#include <map>
#include <string>
#include <vector>

/// A fresh directory under $TMPDIR (default /tmp), removed with everything
/// in it, read-only subdirectories included, when the object goes.
class TempDirectory {
 public:
  /// `prefix` starts the directory's name. Throws std::runtime_error when no
  /// directory can be made.
  explicit TempDirectory(const char* prefix = "velmora-test");
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  /// The file's bytes; empty when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  /// Stored names, sorted: of the directory, or of its folder `folder`.
  std::vector<std::string> names(const std::string& folder = "") const;
  /// Every stored name with its bytes ("<not a file>" for anything else).
  std::map<std::string, std::string> snapshot() const;

 private:
  std::string path_;
};

/// Makes `path` the current directory for the object's life; throws
/// std::runtime_error when it cannot.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& path);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  int previous_;  ///< a handle on the directory to go back to
};

/// A fresh directory made the current one for the test's life.
class ScopedTempDir : public TempDirectory {
 public:
  ScopedTempDir() : current_(path()) {}

 private:
  ScopedCurrentDirectory current_;
};

#endif  // VELMORA_TESTING_TEMP_DIRECTORY_H_
