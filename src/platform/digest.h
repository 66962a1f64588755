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

#endif  // VELMORA_PLATFORM_DIGEST_H_
