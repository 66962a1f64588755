/*
 * Tests durable writing and careful reading against real files, with disks that fill up. Short and
 * failing writes come from a wrapper around the real file system, and a full disk from a 64 KiB
 * tmpfs, whose tests skip where it cannot be mounted. The tests look at the directory afterwards
 * as well as at the result, since what a failure leaves behind matters as much as its code.
 */
#include "services/files/durable_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file_system_wrapper.h"
#include "platform/posix_platform.h"
#include "services/files/write_fully.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"
#include "testing/tmpfs_mount.h"

namespace {

// A disk that takes at most `most` bytes a write and `room` in all, then
// nothing (or the error `error`), as a filling disk and a signal do.
class ShortWrites final : public FileSystemWrapper {
 public:
  ShortWrites(FileSystem& target, long most, long room, int error)
      : FileSystemWrapper(target), most_(most), room_(room), error_(error) {}
  // Gives up to most_ bytes to the real file and takes them off room_. For 10 bytes with most_ 3
  // and ample room the calls write 3, 3, 3 and 1; with room for 7 they write 3, 3 and 1, and the
  // next call gets 0 or the error.
  long write(int handle, const void* bytes, std::size_t size) override {
    if (room_ == 0) {
      return error_ == 0 ? 0 : -error_;
    }
    long n = std::min({static_cast<long>(size), most_, room_});
    room_ -= n;
    return target().write(handle, bytes, static_cast<std::size_t>(n));
  }

 private:
  long most_;
  long room_;
  int error_;
};

TEST(WriteFullyTest, WritesInAsManyPiecesAsItTakesAndAnEmptyOneIsAFullDisk) {
  struct Case {
    const char* what;
    long most;
    long room;
    int error;
    int result;
    std::size_t done;
  };
  // A write that takes 0 bytes without an error is expected to come back as ENOSPC, rather than be
  // tried for ever.
  const Case kCases[] = {
      {"short writes, room for all", 3, 100, 0, 0, 10},
      {"room for 7 bytes, then none taken", 3, 7, 0, ENOSPC, 7},
      {"room for 4 bytes, then an error", 4, 4, EIO, EIO, 4},
      {"an error at once", 10, 0, EIO, EIO, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Comes before the open, because "OUT" is a relative name and has to land in this directory.
    ScopedTempDir dir;
    std::unique_ptr<FileSystem> posix = newPosixFileSystem();
    ShortWrites files(*posix, c.most, c.room, c.error);
    int handle = files.open("OUT", OpenMode::createNew);
    ASSERT_GE(handle, 0);
    // A value no case expects, so `done` must be set even when the first write fails.
    std::size_t done = 99;
    EXPECT_EQ(writeFully(files, handle, "0123456789", 10, &done), c.result);
    EXPECT_EQ(done, c.done);
    files.close(handle);
    EXPECT_EQ(dir.read("OUT"), std::string("0123456789").substr(0, c.done));
  }
}

class DurableFileTest : public testing::Test {
 protected:
  // `rt` is built on the platform inside `fake`, so `fake` has to be declared before it;
  // destruction then runs the other way round.
  DurableFileTest() : rt(fake.platform) { startServices(rt, {}); }

  ScopedTempDir dir;
  FakePlatform fake;
  Runtime rt;
};

// Whatever stops a file written under its unfinished name, neither name holds
// half of it afterwards, and a name taken meanwhile keeps the file it holds.
TEST_F(DurableFileTest, AnUnfinishedFileIsPlacedWholeOrLeavesNothing) {
  struct Case {
    const char* what;
    std::size_t bytes;
    bool nameTaken;
    FailureCode code;  ///< 0: placed
  };
  // 1 MiB cannot fit on the 64 KiB disk, so the write fails with 61; in the last case the write
  // succeeds and the rename gives 58.
  const Case kCases[] = {
      {"placed", 1000, false, 0},
      {"more than the disk holds", 1 << 20, false, 61},
      {"its name taken meanwhile", 1000, true, 58},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir.path() + "/disk";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    {
      // The mount lives in an inner block so that it is gone before the rmdir below, which would
      // fail on a mount point. The held folder is declared after it and so is released first.
      TmpfsMount disk(folder, 64 * 1024);
      if (!disk.mounted()) {
        GTEST_SKIP() << disk.error();
      }
      HeldFolder held = holdFolderAt(rt, dataFolder(rt), folder, "hold");
      const std::string bytes(c.bytes, 'x');
      // The UnfinishedFile lives inside the lambda, so its destructor has run, also after a
      // failure, by the time the names are checked.
      auto write = [&] {
        UnfinishedFile out(rt, held, "report.txt");
        writeWhole(rt, out.file(), bytes, out.path());
        // Taken after NAME.new was made and before place(), so it is the rename that has to notice
        // it.
        if (c.nameTaken) {
          dir.write("disk/report.txt", "theirs");
        }
        out.place();
      };
      if (c.code == 0) {
        write();
      } else {
        EXPECT_EQ(failureOf(write), c.code);
      }
      // A left-over report.txt.new would show up here in any of the cases.
      std::vector<std::string> names = dir.names("disk");
      EXPECT_EQ(names, c.code == 0 || c.nameTaken
                           ? std::vector<std::string>{"report.txt"}
                           : std::vector<std::string>{});
      if (!names.empty()) {
        EXPECT_EQ(dir.read("disk/report.txt"), c.nameTaken ? "theirs" : bytes);
      }
    }
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
  }
}

// The journal's way: made only where the name is free, and never left half
// written where the disk fills.
TEST_F(DurableFileTest, AWholeFileIsMadeOnlyUnderAFreeNameAndNeverHalf) {
  dir.write("TAKEN", "theirs");
  EXPECT_FALSE(createWholeFile(rt, "TAKEN", "mine", "cannot write TAKEN"));
  EXPECT_EQ(dir.read("TAKEN"), "theirs");

  EXPECT_TRUE(createWholeFile(rt, "FREE", "mine", "cannot write FREE"));
  EXPECT_EQ(dir.read("FREE"), "mine");
  struct stat st;
  ASSERT_EQ(::stat((dir.path() + "/FREE").c_str(), &st), 0);
  // Masks the bits of group and others: 0600 gives 0, while 0644 would give 044.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "readable by others";

  ASSERT_EQ(::mkdir((dir.path() + "/disk").c_str(), 0700), 0);
  TmpfsMount disk(dir.path() + "/disk", 64 * 1024);
  // The checks above have already run by now; a skip leaves out just the full disk.
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  // createWholeFile takes a name relative to the current directory, so that has to be the small
  // disk. Declared after the mount, it is undone before the mount goes.
  ScopedCurrentDirectory inside(dir.path() + "/disk");
  FakePlatform small;
  Runtime onDisk(small.platform);
  startServices(onDisk, {});
  EXPECT_EQ(failureOf([&] {
              createWholeFile(onDisk, "BIG", std::string(1 << 20, 'x'),
                              "cannot write BIG");
            }),
            61);
  // The part of BIG that did fit must have been removed.
  EXPECT_EQ(dir.names("disk"), std::vector<std::string>{});
}

// A list is read only when it is a regular file, and no further than the
// reader asks.
TEST_F(DurableFileTest, OnlyRegularFilesAreReadAndOnlyAsFarAsAsked) {
  // Nothing ever writes to this FIFO, so an open or a read that waited would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  // Three full blocks of 64 KiB and one of 8 KiB, so reading it whole takes several calls of
  // `take`, and stopping after the first gives 64 KiB.
  const std::string big(200 * 1024, 'b');
  dir.write("big", big);
  dir.write("small", "abc");
  struct Case {
    const char* path;
    bool firstPieceOnly;
    const char* why;
    std::size_t read;
  };
  const Case kCases[] = {
      {"small", false, "", 3},
      {"big", false, "", big.size()},
      {"big", true, "", 64 * 1024},
      {"fifo", false, "not a regular file", 0},
      {"folder", false, "not a regular file", 0},
      {"missing", false, "No such file or directory", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string read;
    std::uint64_t size = 0;
    std::string why = readRegularFile(
        fake.platform, dir.path() + "/" + c.path,
        [&](std::string_view piece) {
          // Added before the answer is given, so the piece on which the reader stops is counted
          // too.
          read += piece;
          return !c.firstPieceOnly;
        },
        &size);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(read.size(), c.read);
  }
}

}  // namespace
