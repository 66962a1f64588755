#include "services/files/channel_bulk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/file_system_wrapper.h"
#include "platform/large_memory.h"
#include "platform/tasks.h"
#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/refusing_files.h"
#include "testing/temp_directory.h"

namespace {

class ChannelBulkTest : public RefusingFilesTest {};

// A refused read is kept by the channel and raised where the run reaches it,
// exactly as the field read raises the same refusal.
TEST_F(ChannelBulkTest, AReadRefusedAheadIsRaisedAsTheFieldReadRaisesIt) {
  dir_.write("USER.SUC", "abc,def\r\n");
  for (int error : {EIO, EISDIR, ENOMEM}) {
    SCOPED_TRACE(error);
    files_.readError = error;
    files_.readsLeft = 0;
    openChannel(rt_, "user.suc", 1, ChannelMode::reading);
    std::string value;
    FailureCode byField = failureOf([&] { readField(rt_, 1, value); });
    std::string saidByField = fake_.terminal.stderrBytes;
    fake_.terminal.stderrBytes.clear();
    closeChannels(rt_, {1});

    openChannel(rt_, "user.suc", 1, ChannelMode::reading);
    char buffer[64];
    BulkRead read = readChannelBlock(rt_, 1, buffer, sizeof buffer);
    EXPECT_TRUE(read.failed);
    EXPECT_EQ(failureOf([&] { raiseKeptReadFailure(rt_, 1); }), byField);
    EXPECT_EQ(fake_.terminal.stderrBytes, saidByField);
    fake_.terminal.stderrBytes.clear();
    closeChannels(rt_, {1});
  }
}

TEST_F(ChannelBulkTest, AWholeFileInPiecesSideBySideOrInOrder) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t markerAt;  // npos: none
    bool noReadAt;
  };
  constexpr std::size_t kNone = std::string_view::npos;
  constexpr std::size_t kPiece = std::size_t{8} << 20;
  const Case kCases[] = {
      {"empty", 0, kNone, false},
      {"one byte", 1, kNone, false},
      {"one piece", 1000, kNone, false},
      {"three pieces and some", 3 * kPiece + 5, kNone, false},
      {"a marker in the second piece", 3 * kPiece + 5, kPiece + 17, false},
      {"a marker first", 3 * kPiece, 0, false},
      {"no positional reads: in order", 2 * kPiece + 3, kPiece, true},
  };
  TaskPool pool(3);
  for (const Case& c : kCases) {
    for (std::size_t threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads);
      std::string bytes(c.size, 'a');
      for (std::size_t i = 0; i < bytes.size(); i += 97) {
        bytes[i] = static_cast<char>('a' + i % 23);
      }
      if (c.markerAt != kNone) {
        bytes[c.markerAt] = kEndMarker;
      }
      files_.noReadAt = c.noReadAt;
      // Read into memory, viewed in place, and read where no view is had.
      for (int way : {0, 1, 2}) {
        SCOPED_TRACE(way);
        dir_.write("SCORE.SUC", bytes);
        files_.noView = way == 2;
        openChannel(rt_, "score.suc", 3, ChannelMode::reading);
        LargeBuffer buffer;
        WholeFile viewed;
        WholeRead read = way == 0
                             ? readWholeChannel(rt_, 3, pool, threads, &buffer)
                             : viewWholeChannel(rt_, 3, pool, threads, &viewed);
        std::string_view data =
            way == 0 ? std::string_view(buffer) : viewed.bytes();
        EXPECT_FALSE(read.failed);
        EXPECT_FALSE(viewed.faulted());
        EXPECT_TRUE(data == bytes) << "the bytes differ";
        if (read.marker != kNone) {
          EXPECT_EQ(read.marker, c.markerAt);
        } else if (c.markerAt != kNone) {
          // Not seen by the pieces: the caller searches on from there.
          EXPECT_LE(read.searched, c.markerAt);
        }
        closeChannels(rt_, {3});
      }
    }
  }
  files_.noReadAt = false;
  files_.noView = false;
}

// A file that grew since its open is read to its new end, as the reading in
// order after the pieces reads it: a view of what the open saw would miss
// the rest.
TEST_F(ChannelBulkTest, AWholeFileThatGrewSinceItsOpenIsReadToItsEnd) {
  TaskPool pool(2);
  for (std::size_t size : {std::size_t{10}, std::size_t{9} << 20}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'k');
    dir_.write("SCORE.SUC", bytes);
    openChannel(rt_, "score.suc", 3, ChannelMode::reading);
    bytes += "more,1\r\n";
    dir_.write("SCORE.SUC", bytes);
    WholeFile file;
    WholeRead read = viewWholeChannel(rt_, 3, pool, 3, &file);
    EXPECT_FALSE(read.failed);
    EXPECT_TRUE(file.bytes() == bytes) << "the bytes differ";
    closeChannels(rt_, {3});
  }
}

// A read in order that fails keeps what came before it and the failure.
TEST_F(ChannelBulkTest, AWholeFileReadThatFailsKeepsTheBytesBeforeIt) {
  dir_.write("SCORE.SUC", "k,1\r\nk,2\r\n");
  files_.noReadAt = true;
  files_.readError = EIO;
  files_.readsLeft = 1;
  openChannel(rt_, "score.suc", 3, ChannelMode::reading);
  TaskPool pool(0);
  LargeBuffer data;
  WholeRead read = readWholeChannel(rt_, 3, pool, 1, &data);
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(std::string_view(data), "k,1\r\nk,2\r\n");
  EXPECT_NE(failureOf([&] { raiseKeptReadFailure(rt_, 3); }), 0);
  files_.noReadAt = false;
}

// A write beside that fails keeps nothing: the rest goes through the
// channel's own write, where the same refusal strikes and is reported.
TEST_F(ChannelBulkTest, AWriteBesideThatFailsSaysHowMuchWasTaken) {
  openChannel(rt_, "new.txt", 2, ChannelMode::appending);
  ChannelRecord& file = channelRecordOf(rt_, 2);
  EXPECT_EQ(writeBeside(rt_, file, "0123456789", 10), 10u);
  files_.writeRoom = 4;
  EXPECT_EQ(writeBeside(rt_, file, "abcdefghij", 10), 4u);
  files_.writeRoom = -1;
  writeBytes(rt_, 2, "efghij");
  startWriteBack(rt_, file);
  closeChannels(rt_, {2});
  EXPECT_EQ(dir_.read("NEW.TXT"), "0123456789abcdefghij");
}

// The system reports a failed sync once, to the first sync that asks: one
// run beside the writes keeps the report in the channel table, and the sync
// before the renames fails with it, once.
TEST_F(ChannelBulkTest, ASyncBesideThatFailsFailsTheSyncBeforeTheRenames) {
  struct Case {
    int error;
    FailureCode expected;
  };
  const Case kCases[] = {{EIO, 75}, {ENOSPC, 61}, {EDQUOT, 61}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    openChannel(rt_, "user.vlm", 2, ChannelMode::appending);
    openChannel(rt_, "score.vlm", 4, ChannelMode::appending);
    writeBytes(rt_, 2, "abc");
    files_.syncError = c.error;
    syncBeside(rt_, channelRecordOf(rt_, 2));
    syncBeside(rt_, channelRecordOf(rt_, 2));  // the first failure stays
    files_.syncError = 0;
    syncBeside(rt_, channelRecordOf(rt_, 4));
    closeChannels(rt_, {2, 4});
    syncFile(rt_, "score.vlm");
    EXPECT_EQ(failureOf([&] { syncFile(rt_, "user.vlm"); }), c.expected);
    syncFile(rt_, "user.vlm");  // reported once
  }
}

}  // namespace
