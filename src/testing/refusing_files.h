// Real files whose reads, positional reads, writes and syncs a test makes
// fail at will, and a fixture that owns a runtime over them in a fresh
// directory: for the units that meet a failure ahead of the run (the
// channels' bulk operations, the fast loop's window and writers).
#ifndef VELMORA_TESTING_REFUSING_FILES_H_
#define VELMORA_TESTING_REFUSING_FILES_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/file_system_wrapper.h"
#include "services/files/channels.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

class RefusingFileSystem final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  /// Reads fail with it once `readsLeft` more have been given (-1: never).
  std::atomic<int> readError{0};
  std::atomic<long> readsLeft{0};
  std::atomic<bool> noReadAt{false};  ///< positional reads come short
  std::atomic<bool> noView{false};    ///< no file can be viewed
  std::atomic<long> writeRoom{-1};    ///< bytes writes take, then EIO; -1: all
  std::atomic<int> syncError{0};
  std::atomic<bool> writeRunsOutOfMemory{false};  ///< writes raise bad_alloc
  std::atomic<int> syncs{0};

  long read(int handle, void* buffer, std::size_t size) override {
    if (readError != 0 && readsLeft-- <= 0) {
      return -readError;
    }
    return target().read(handle, buffer, size);
  }
  long readAt(int handle, void* buffer, std::size_t size,
              std::uint64_t offset) override {
    if (noReadAt) {
      return 0;
    }
    return target().readAt(handle, buffer, size, offset);
  }
  std::unique_ptr<FileView> view(int handle, std::size_t size,
                                 int* error) override {
    if (noView) {
      *error = ENOSYS;
      return nullptr;
    }
    return target().view(handle, size, error);
  }
  long write(int handle, const void* buffer, std::size_t size) override {
    if (writeRunsOutOfMemory) {
      throw std::bad_alloc();
    }
    long left = writeRoom.load();
    if (left == 0) {
      return -EIO;
    }
    if (left > 0 && size > static_cast<std::size_t>(left)) {
      size = static_cast<std::size_t>(left);
    }
    long n = target().write(handle, buffer, size);
    if (left > 0 && n > 0) {
      writeRoom = left - n;
    }
    return n;
  }
  int sync(int handle) override {
    ++syncs;
    int error = syncError.load();
    return error != 0 ? -error : target().sync(handle);
  }
  /// Nothing refused from now on.
  void refuseNothing() {
    readError = 0;
    noReadAt = false;
    writeRoom = -1;
    syncError = 0;
    writeRunsOutOfMemory = false;
  }
};

class RefusingFilesTest : public ::testing::Test {
 protected:
  ~RefusingFilesTest() override {
    files_.refuseNothing();
    try {
      closeAll(rt_);
    } catch (const Failure&) {
    }
  }

  ScopedTempDir dir_;
  FakePlatform fake_;
  RefusingFileSystem files_{*fake_.files};
  Platform platform_{files_, fake_.terminal, fake_.keyboard, fake_.clock,
                     fake_.printer};
  Runtime rt_{platform_};
};

#endif  // VELMORA_TESTING_REFUSING_FILES_H_
