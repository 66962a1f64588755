/*
 * Runs SpillFile and spillPlaceError on real directories, and on small tmpfs mounts where the free
 * space must be known to the page. The tests go through kWays, so both makers of spill files must
 * behave alike: no name is seen in the directory, errors arrive as the expected codes, and the
 * space returns on close or when the process is killed. Where a tmpfs cannot be mounted, the test
 * that needs it is skipped.
 */
#include "services/files/spill_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/files/file_errors.h"
#include "testing/failure_testing.h"
#include "testing/temp_directory.h"
#include "testing/tmpfs_mount.h"

namespace {

constexpr std::size_t kPage = 4096;

// Both ways of making spill files, each test run with each.
struct Way {
  const char* name;
  std::unique_ptr<SpillFiles> (*make)(const std::string&, int*);
};
const Way kWays[] = {
    {"unnamed files", newPosixSpillFiles},
    {"private directories", newPosixSpillFilesWithoutTmpfile},
};

std::unique_ptr<SpillFiles> spillFilesIn(const Way& way,
                                         const std::string& path) {
  int error = 0;
  std::unique_ptr<SpillFiles> files = way.make(path, &error);
  // An ASSERT cannot be used in a function that returns a value, so each caller asserts the
  // pointer again before using it.
  EXPECT_NE(files, nullptr) << path << ": " << errorText(error);
  return files;
}

TEST(SpillFileTest, BytesComeBackAndNoNameIsEverSeen) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    TempDirectory place("velmora-spill");
    std::unique_ptr<SpillFiles> files = spillFilesIn(way, place.path());
    ASSERT_NE(files, nullptr);
    SpillFile first(*files);
    SpillFile second(*files);
    // Three pages and 17 bytes, so "tail" starts at 12305, off a page boundary.
    std::string block(3 * kPage + 17, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<char>(i * 7);
    }
    first.write(0, block);
    first.write(block.size(), "tail");
    second.write(kPage, "apart");  // a hole before it reads as zeros
    EXPECT_TRUE(place.names().empty());

    std::string back(block.size() + 4, '?');
    first.read(0, back.data(), back.size());
    EXPECT_EQ(back, block + "tail");
    // The file ends at 4096 + 5 = 4101. This read takes in all of it, while the 6 bytes asked for
    // from 4096 below go one past the end.
    std::string hole(kPage + 5, '?');
    second.read(0, hole.data(), hole.size());
    EXPECT_EQ(hole, std::string(kPage, '\0') + "apart");
    // Reading past the end is a lost block, never a short count.
    EXPECT_EQ(failureOf([&] { second.read(kPage, back.data(), 6); }), 75);

    // The handle goes over to `moved`, which alone closes it; `first` is left with -1.
    SpillFile moved = std::move(first);
    moved.read(block.size(), back.data(), 4);
    EXPECT_EQ(back.substr(0, 4), "tail");
    EXPECT_TRUE(place.names().empty());
  }
}

TEST(SpillFileTest, AFullDiskFailsWith61AndTheSpaceComesBackOnClose) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    TempDirectory place("velmora-spill");
    TmpfsMount disk(place.path(), 16 * kPage);
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.error();
    }
    std::size_t room = disk.freeBytes();
    std::unique_ptr<SpillFiles> files = spillFilesIn(way, place.path());
    ASSERT_NE(files, nullptr);
    {
      SpillFile file(*files);
      std::string block(6 * kPage, 'x');
      file.write(0, block);
      // Two blocks of 6 pages take 12 of the 16, which leaves 4 for the next.
      file.write(block.size(), block);
      // The third block finds room for four pages only: they are taken,
      // and the write still fails as a whole.
      EXPECT_EQ(failureOf([&] { file.write(2 * block.size(), block); }), 61);
      EXPECT_EQ(disk.freeBytes(), 0u);
      std::string back(kPage, '?');
      // A failed write must not harm what was written before it.
      file.read(block.size(), back.data(), back.size());
      EXPECT_EQ(back, std::string(kPage, 'x'));
    }
    // The inner scope has ended, so the file is closed and its pages must be free again.
    EXPECT_EQ(disk.freeBytes(), room);
    EXPECT_TRUE(place.names().empty());
  }
}

// A child that makes spill files, fills them, says so and waits to be
// killed; nothing of them may be left in the place or on its disk.
TEST(SpillFileTest, AKilledProcessLeavesNothingBehind) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    TempDirectory place("velmora-spill");
    TmpfsMount disk(place.path(), 64 * kPage);
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.error();
    }
    std::size_t room = disk.freeBytes();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      int error = 0;
      std::unique_ptr<SpillFiles> files = way.make(place.path(), &error);
      // Growing the vector moves the files, so none is closed while the child fills the next.
      std::vector<SpillFile> open;
      for (int i = 0; files && i < 3; ++i) {
        open.emplace_back(*files);
        open.back().write(0, std::string(8 * kPage, 'k'));
      }
      char done = files ? 'y' : 'n';
      ssize_t ignored = write(ready[1], &done, 1);
      (void)ignored;
      // The child must not return into the test runner or run the destructors: the files have to
      // be open still when the signal comes.
      for (;;) {
        pause();
      }
    }
    // With the parent's writing end closed, a child that dies early makes the read below return 0
    // instead of waiting for ever.
    close(ready[1]);
    char done = '?';
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    EXPECT_EQ(done, 'y');
    // The child has reported by now, so its 3 files of 8 pages must be on the disk: 24 of the 64
    // pages.
    EXPECT_EQ(disk.freeBytes(), room - 3 * 8 * kPage);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Ended by the signal, so it was the system and not the destructors that gave the space back.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(place.names().empty());
    EXPECT_EQ(disk.freeBytes(), room);
  }
}

TEST(SpillFileTest, APlaceIsCheckedByMakingAFileThere) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    TempDirectory place("velmora-spill");
    std::unique_ptr<SpillFiles> files = spillFilesIn(way, place.path());
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(spillPlaceError(*files), 0);
    EXPECT_TRUE(place.names().empty());

    TmpfsMount disk(place.path(), 4 * kPage);
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.error();
    }
    // Made anew, so that the place is opened with the tmpfs mounted over it.
    files = spillFilesIn(way, place.path());
    ASSERT_NE(files, nullptr);
    // Takes all four pages, so the page that spillPlaceError writes finds no room.
    place.write("filler", std::string(4 * kPage, 'f'));
    EXPECT_EQ(spillPlaceError(*files), ENOSPC);
    ASSERT_EQ(unlink((place.path() + "/filler").c_str()), 0);
    EXPECT_EQ(spillPlaceError(*files), 0);
    // A file still open for writing would keep the mount from turning read-only; each check above
    // has closed its own.
    ASSERT_TRUE(disk.remountReadOnly());
    EXPECT_EQ(spillPlaceError(*files), EROFS);
  }
}

TEST(SpillFileTest, NoPlaceWithoutADirectoryThere) {
  TempDirectory place("velmora-spill");
  place.write("plain", "x");
  struct Case {
    std::string path;
    int error;
  };
  const Case kCases[] = {
      {place.path() + "/missing", ENOENT},
      {place.path() + "/plain", ENOTDIR},
  };
  for (const Case& c : kCases) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(c.path + " " + way.name);
      // Set to 0 for each way, so a maker that returns null without giving a reason fails the
      // test.
      int error = 0;
      EXPECT_EQ(way.make(c.path, &error), nullptr);
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_EQ(tempDirectoryRefusal("/scratch", ENOENT),
            "--temp-dir '/scratch' cannot hold temporary files: " +
                errorText(ENOENT));
}

}  // namespace
