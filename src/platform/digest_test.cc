/*
 * Checks SHA-256 against known digests, and that the way the bytes are cut into pieces does not
 * change the result.
 */
#include "platform/digest.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// `piece` must be at least 1, or the loop would never advance. Empty input makes no call to update
// at all.
std::string digestOf(const std::string& bytes, std::size_t piece) {
  Sha256 hash;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    hash.update(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  return hash.hexDigest();
}

// The published test vectors, fed whole and in odd pieces.
TEST(Sha256Test, PublishedVectors) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    // One more than the size feeds everything at once and keeps the piece above zero for the empty
    // case.
    EXPECT_EQ(digestOf(c.bytes, c.bytes.size() + 1), c.hex);
    // Seven does not divide SHA-256's 64-byte block, so pieces straddle its borders: the tenth
    // holds bytes 63 to 69.
    EXPECT_EQ(digestOf(c.bytes, 7), c.hex);
  }
}

}  // namespace
