// The run in a directory that other accounts can write: links, FIFOs,
// devices and second names planted where the new files go, a live file that
// is no regular file, and a file of another's in place of a new file. Each
// case checks the status, the line on standard error and that nothing
// outside the run's own files changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/safety_kit.h"

namespace {

TEST(PlantedNewFileTest, LinkInAnyLetterCaseIsNeverWrittenThrough) {
  const char* const kNames[] = {"USER.VLM",  "user.vlm",  "User.Vlm",
                                "SCORE.VLM", "score.vlm", "sCoRe.VlM"};
  const std::string kPrecious = "root's own bytes\n";
  for (const char* name : kNames) {
    for (const char* mode : {"run", "--dry-run"}) {
      SCOPED_TRACE(std::string(name) + " " + mode);
      TestDirectory dir;
      TestDirectory elsewhere;
      writeLiveFiles(dir);
      elsewhere.write("target", kPrecious);
      const std::string target = pathIn(elsewhere, "target");
      ASSERT_EQ(symlink(target.c_str(), pathIn(dir, name).c_str()), 0);
      Runner runner;

      Checked run = runner.run(dir, std::string(mode) == "run"
                                        ? std::vector<std::string>{}
                                        : std::vector<std::string>{mode});

      EXPECT_EQ(run.result.status, 75);
      EXPECT_EQ(failureLine(run.result.output), "Path/File access error");
      EXPECT_EQ(run.errors, said(std::string(name) +
                                 " is a symbolic link; refusing to write "
                                 "through it"));
      EXPECT_EQ(elsewhere.read("target"), kPrecious);
      expectLiveFilesKept(dir);
      char link[4096] = {};
      EXPECT_EQ(readlink(pathIn(dir, name).c_str(), link, sizeof link - 1),
                static_cast<ssize_t>(target.size()));
      EXPECT_EQ(link, target) << "the link itself is left as it was";
    }
  }
}

TEST(PlantedNewFileTest, DanglingLinkSecondNameFifoOrDirectoryIsRefused) {
  struct Plant {
    const char* what;
    std::function<int(const std::string& at, const std::string& target)> make;
    const char* refusal;
  };
  const Plant kPlants[] = {
      {"dangling link",
       [](const std::string& at, const std::string& target) {
         return symlink((target + ".missing").c_str(), at.c_str());
       },
       "USER.VLM is a symbolic link; refusing to write through it"},
      {"second name",
       [](const std::string& at, const std::string& target) {
         return link(target.c_str(), at.c_str());
       },
       "USER.VLM has 2 names (hard links); refusing to write to it"},
      {"FIFO",
       [](const std::string& at, const std::string&) {
         return mkfifo(at.c_str(), 0666);
       },
       "USER.VLM is a FIFO, not a regular file; refusing to write to it"},
      {"directory",
       [](const std::string& at, const std::string&) {
         return mkdir(at.c_str(), 0777);
       },
       "USER.VLM is a directory, not a regular file; refusing to write to "
       "it"},
  };
  const std::string kPrecious = "root's own bytes\n";
  for (const Plant& plant : kPlants) {
    SCOPED_TRACE(plant.what);
    TestDirectory dir;
    // The same file system, so that a hard link can be made.
    const std::string target = dir.path() + ".target";
    std::ofstream(target) << kPrecious;
    writeLiveFiles(dir);
    ASSERT_EQ(plant.make(pathIn(dir, "USER.VLM"), target), 0);
    Runner runner;

    Checked run = runner.run(dir);

    EXPECT_EQ(run.result.status, 75);
    EXPECT_EQ(run.errors, said(plant.refusal));
    EXPECT_EQ(slurp(target), kPrecious);
    EXPECT_NE(access((target + ".missing").c_str(), F_OK), 0)
        << "nothing created where a link points";
    expectLiveFilesKept(dir);
    EXPECT_FALSE(dir.exists("SCORE.VLM")) << "refused before it";
    unlink(target.c_str());
  }
}

TEST(LiveFileTest, FifoOrDeviceIsRefusedAtOnceAndTheDryRunAgrees) {
  struct Plant {
    const char* name;
    bool fifo;  ///< else a link to /dev/zero, which never ends
    const char* refusal;
  };
  const Plant kPlants[] = {
      {"user.suc", true,
       "user.suc is a FIFO, not a regular file; refusing to read it"},
      {"user.suc", false,
       "user.suc is a device, not a regular file; refusing to read it"},
      {"score.suc", true,
       "score.suc is a FIFO, not a regular file; refusing to read it"},
      {"score.suc", false,
       "score.suc is a device, not a regular file; refusing to read it"},
  };
  for (const Plant& plant : kPlants) {
    for (bool dryRun : {false, true}) {
      SCOPED_TRACE(std::string(plant.name) + (plant.fifo ? " FIFO" : " zero") +
                   (dryRun ? " dry run" : ""));
      TestDirectory dir;
      writeLiveFiles(dir);
      const std::string at = pathIn(dir, plant.name);
      ASSERT_EQ(unlink(at.c_str()), 0);
      ASSERT_EQ(plant.fifo ? mkfifo(at.c_str(), 0666)
                           : symlink("/dev/zero", at.c_str()),
                0);
      Runner runner;

      Checked run =
          runner.run(dir, dryRun ? std::vector<std::string>{"--dry-run"}
                                 : std::vector<std::string>{});

      EXPECT_EQ(run.result.status, 75);
      EXPECT_EQ(failureLine(run.result.output), "Path/File access error");
      // The dry run reads the live files where they are: the same words.
      EXPECT_EQ(run.errors, said(plant.refusal));
      EXPECT_FALSE(dir.exists("USER.TCR"));
      EXPECT_FALSE(dir.exists("SCORE.TCR"));
      if (std::string(plant.name) == "user.suc") {
        EXPECT_FALSE(dir.exists("USER.VLM")) << "refused before it";
      }
    }
  }
}

// A writer of the directory that puts a file of its own under the name of a
// new file while the run writes it gets neither the records nor a live file.
TEST(SwappedNewFileTest, AFileOfAnothersInPlaceOfANewFileIsRefused) {
  for (const char* name : {"USER.VLM", "SCORE.VLM"}) {
    SCOPED_TRACE(name);
    TestDirectory dir;
    dir.write("user.suc", kManyUsers);
    dir.write("score.suc", kScores);
    Runner runner;
    StartedRun started = runner.start(dir);
    ASSERT_TRUE(heldOnFullPipe(started));
    dir.write("planted", "planted\r\n");
    ASSERT_EQ(
        std::rename(pathIn(dir, "planted").c_str(), pathIn(dir, name).c_str()),
        0);

    Checked run = runner.finish(started);

    EXPECT_EQ(run.result.status, 75);
    EXPECT_EQ(run.errors, said(std::string(name) +
                               " was made by someone else during the run; "
                               "refusing to replace it or make it live"));
    EXPECT_TRUE(dir.read("user.suc") == kManyUsers);
    EXPECT_EQ(dir.read("score.suc"), kScores);
    EXPECT_FALSE(dir.exists("SCORE.TCR"));
    EXPECT_EQ(dir.read(name), "planted\r\n");
    EXPECT_FALSE(dir.exists("USER.TCR"));
  }
}

}  // namespace
