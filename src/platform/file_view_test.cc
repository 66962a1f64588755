#include "platform/file_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/temp_directory.h"

namespace {

constexpr std::size_t kPages = 16;

class FileViewTest : public testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t i = 0; i < kPages * page_; ++i) {
      bytes_ += static_cast<char>('a' + i % 26);
    }
    dir_.write("score.suc", bytes_);
    fd_ = open((dir_.path() + "/score.suc").c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  std::unique_ptr<FileView> view() {
    int error = 0;
    std::unique_ptr<FileView> made =
        newPosixFileView(fd_, bytes_.size(), &error);
    EXPECT_NE(made, nullptr) << "errno " << error;
    return made;
  }

  TempDirectory dir_;
  std::string bytes_;
  std::size_t page_ = 0;
  int fd_ = -1;
};

TEST_F(FileViewTest, ShowsTheFileAsItIs) {
  std::unique_ptr<FileView> seen = view();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(std::string_view(seen->data(), seen->size()), bytes_);
  EXPECT_FALSE(seen->faulted());
  int error = 0;
  EXPECT_EQ(newPosixFileView(fd_, 0, &error), nullptr);
  EXPECT_EQ(error, EINVAL);
}

// Another account may cut the file while it is viewed: a touch past its new
// end, which the system answers with SIGBUS, must neither stop the process
// nor pass unnoticed. Each view learns only of its own fault.
TEST_F(FileViewTest, AFileCutWhileViewedReadsZerosAndSaysSo) {
  for (std::size_t cutAt : {std::size_t{0}, 3 * page_ + 5}) {
    SCOPED_TRACE(cutAt);
    dir_.write("score.suc", bytes_);
    std::unique_ptr<FileView> cut = view();
    std::unique_ptr<FileView> other = view();
    ASSERT_NE(cut, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(ftruncate(fd_, static_cast<off_t>(cutAt)), 0);
    std::size_t beyond = (cutAt / page_ + 2) * page_ + 7;
    EXPECT_EQ(cut->data()[beyond], '\0');
    EXPECT_EQ(cut->data()[cut->size() - 1], '\0');
    EXPECT_TRUE(cut->faulted());
    EXPECT_FALSE(other->faulted());
    EXPECT_EQ(std::string_view(cut->data(), cutAt), bytes_.substr(0, cutAt));
  }
}

}  // namespace
