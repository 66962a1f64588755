#include "services/files/held_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/files/durable_file.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

class HeldFolderTest : public testing::Test {
 protected:
  HeldFolderTest() : rt(fake.platform) { startServices(rt, {}); }
  void folder(const std::string& name) {
    ASSERT_EQ(::mkdir((dir.path() + "/" + name).c_str(), 0700), 0);
  }
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (dir.path() + "/" + name).c_str()), 0);
  }

  ScopedTempDir dir;
  FakePlatform fake;
  Runtime rt;
};

// A folder is told apart from a missing name and from a link or a file in
// its place; a link is followed only when asked.
TEST_F(HeldFolderTest, OpenFolderTellsMissingNamesLinksAndFilesApart) {
  folder("real");
  link("real", "link");
  dir.write("file", "x");
  struct Case {
    const char* name;
    bool followLink;
    FolderFound found;
  };
  const Case kCases[] = {
      {"real", false, FolderFound::opened},
      {"missing", false, FolderFound::missing},
      {"link", false, FolderFound::notAFolder},
      {"link", true, FolderFound::opened},
      {"file", false, FolderFound::notAFolder},
      {"file", true, FolderFound::notAFolder},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.followLink ? " followed" : ""));
    HeldFolder held;
    EXPECT_EQ(openFolder(rt, dataFolder(rt), c.name, c.followLink, c.name,
                         c.name, "cannot look at", &held),
              c.found);
    EXPECT_EQ(held.held(), c.found == FolderFound::opened);
  }
}

// What the run does in a folder it holds happens in that folder, however
// another account renames it and puts something else under its name.
TEST_F(HeldFolderTest, AHeldFolderIsReachedWhereverItIsMoved) {
  folder("archive");
  dir.write("archive/USER.TCR", "old");
  HeldFolder held;
  ASSERT_EQ(openFolder(rt, dataFolder(rt), "archive", false, "archive",
                       "archive", "cannot look at archive", &held),
            FolderFound::opened);
  learnIdentity(rt, held, "cannot look at archive");
  ASSERT_EQ(::rename((dir.path() + "/archive").c_str(),
                     (dir.path() + "/moved").c_str()),
            0);
  folder("archive");

  std::vector<FolderEntry> entries = listFolder(rt, held, "cannot list");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "USER.TCR");
  {
    UnfinishedFile out(rt, held, "report.txt");
    writeWhole(rt, out.file(), "report", out.path());
    out.place();
  }
  EXPECT_TRUE(renameEntry(rt, held, "USER.TCR", held, "user.tcr", "rename"));
  EXPECT_EQ(dir.names("moved"),
            (std::vector<std::string>{"report.txt", "user.tcr"}));
  EXPECT_EQ(dir.names("archive"), std::vector<std::string>{});
  FileInfo now;
  ASSERT_TRUE(findEntry(rt, dataFolder(rt), "moved", &now, "look"));
  EXPECT_TRUE(sameFile(now, held.identity()));
}

// A rename never replaces a file: a taken name is told, and both files
// stay as they were.
TEST_F(HeldFolderTest, RenameEntryNeverReplacesAFile) {
  folder("a");
  dir.write("a/from", "mine");
  dir.write("a/to", "theirs");
  HeldFolder held = holdFolderAt(rt, dataFolder(rt), "a", "cannot look at a");
  EXPECT_FALSE(renameEntry(rt, held, "from", held, "to", "rename"));
  EXPECT_EQ(dir.read("a/from"), "mine");
  EXPECT_EQ(dir.read("a/to"), "theirs");
  EXPECT_EQ(failureOf([&] {
              renameEntry(rt, held, "gone", held, "elsewhere", "rename");
            }),
            76);
}

}  // namespace
