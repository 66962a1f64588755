// SHA-256 from OpenSSL's libcrypto: a well-kept implementation that uses
// the processor's SHA instructions where it has them; and the thread that
// follows a growing file.
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/digest.h"

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->context);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->context);
}

void Sha256::update(const void* bytes, std::size_t size) {
  if (size > 0) {
    EVP_DigestUpdate(state_->context, bytes, size);
  }
}

std::string Sha256::hexDigest() {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, hash, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[hash[i] >> 4];
    text += kDigits[hash[i] & 15];
  }
  return text;
}

struct GrowingFileDigest::State {
  int handle = -1;
  Sha256 hash;
  std::uint64_t offset = 0;
  int error = 0;
  std::vector<char> piece = std::vector<char>(1 << 20);
  std::mutex mutex;
  std::condition_variable wake;
  bool ending = false;  ///< nothing more is written: read to the end
  std::thread thread;

  // Hashes what the file holds beyond `offset`; false at its end or on an
  // error.
  bool takeMore() {
    ssize_t n =
        ::pread(handle, piece.data(), piece.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      return true;
    }
    if (n < 0) {
      error = errno;
      return false;
    }
    if (n == 0) {
      return false;
    }
    hash.update(piece.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
    return true;
  }

  void follow() {
    for (;;) {
      while (takeMore()) {
      }
      std::unique_lock<std::mutex> lock(mutex);
      if (ending || error != 0) {
        break;
      }
      // The writer is ahead of nothing: look again in a moment.
      wake.wait_for(lock, std::chrono::milliseconds(5));
    }
    while (error == 0 && takeMore()) {
    }
  }
};

GrowingFileDigest::GrowingFileDigest(int handle)
    : state_(std::make_unique<State>()) {
  state_->handle = handle;
  try {
    state_->thread = std::thread([state = state_.get()] { state->follow(); });
  } catch (const std::system_error&) {
    // No thread to be had: finish() does all the reading.
  }
}

GrowingFileDigest::~GrowingFileDigest() {
  if (state_->thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->ending = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
  }
}

std::string GrowingFileDigest::finish(int* error) {
  if (state_->thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->ending = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
  } else {
    while (state_->error == 0 && state_->takeMore()) {
    }
  }
  if (state_->error != 0) {
    *error = state_->error;
    return "";
  }
  return state_->hash.hexDigest();
}
