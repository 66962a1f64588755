// A strong hash of a file's bytes (SHA-256), so that a file can later be
// checked against a record of it byte for byte.
#ifndef VELMORA_PLATFORM_DIGEST_H_
#define VELMORA_PLATFORM_DIGEST_H_

#include <cstddef>
#include <memory>
#include <string>

/// SHA-256, fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* bytes, std::size_t size);
  /// The hash of everything fed so far as 64 lower-case hexadecimal digits;
  /// the object is spent afterwards.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The SHA-256 of a file that is being written, worked out on a thread of
/// its own that follows the file as it grows, so that the hash is ready as
/// soon as the last bytes are in. The bytes must be appended in order and
/// never rewritten; the handle must stay open while this object lives.
class GrowingFileDigest {
 public:
  /// Starts following the file of `handle` from its start; where no thread
  /// can be had, `finish` reads the whole file itself.
  explicit GrowingFileDigest(int handle);
  ~GrowingFileDigest();
  GrowingFileDigest(const GrowingFileDigest&) = delete;
  GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

  /// Once nothing more is written: the hash of every byte of the file, or
  /// empty with `*error` set to the errno of a read that failed.
  std::string finish(int* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif  // VELMORA_PLATFORM_DIGEST_H_
