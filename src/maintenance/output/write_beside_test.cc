#include "maintenance/output/write_beside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/file_system_wrapper.h"
#include "platform/tasks.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/refusing_files.h"
#include "testing/temp_directory.h"

namespace {

class WriteBesideTest : public RefusingFilesTest {
 protected:
  TaskPool pool_{0};  ///< the threads beside come from it, not its workers
};

// Blocks of two files handed over in turn reach each file in order.
TEST_F(WriteBesideTest, BlocksReachTheirFilesInOrder) {
  openChannel(rt_, "user.vlm", 2, ChannelMode::appending);
  openChannel(rt_, "score.vlm", 4, ChannelMode::appending);
  std::string users;
  std::string scores;
  {
    SyncBeside syncs(rt_, pool_);
    WriterBeside writer(rt_, pool_, syncs, true);
    ASSERT_TRUE(writer.start());
    for (int i = 0; i < 40; ++i) {
      std::string u = "user block " + std::to_string(i) + "\r\n";
      std::string s(1000 + static_cast<std::size_t>(i), 's');
      users += u;
      scores += s;
      writer.hand(0, channelRecordOf(rt_, 2), u);
      writer.hand(1, channelRecordOf(rt_, 4), s);
      EXPECT_TRUE(u.empty()) << "handed over";
    }
    EXPECT_FALSE(writer.drain());
    writer.stop();
    syncs.stop();
  }
  closeChannels(rt_, {2, 4});
  EXPECT_EQ(dir_.read("USER.VLM"), users);
  EXPECT_EQ(dir_.read("SCORE.VLM"), scores);
}

// After a write fails, what it did not take and every later block of that
// file are kept, in order, for the run to write through the channel; the
// other file goes on.
TEST_F(WriteBesideTest, AfterAFailedWriteTheRestIsKeptInOrder) {
  openChannel(rt_, "user.vlm", 2, ChannelMode::appending);
  openChannel(rt_, "score.vlm", 4, ChannelMode::appending);
  SyncBeside syncs(rt_, pool_);
  WriterBeside writer(rt_, pool_, syncs, true);
  ASSERT_TRUE(writer.start());
  std::string first = "0123456789";
  writer.hand(0, channelRecordOf(rt_, 2), first);
  ASSERT_FALSE(writer.drain());
  files_.writeRoom = 4;
  std::string second = "abcdefghij";
  writer.hand(0, channelRecordOf(rt_, 2), second);
  ASSERT_TRUE(writer.drain());
  files_.writeRoom = -1;
  std::string third = "KLMN";
  writer.hand(0, channelRecordOf(rt_, 2), third);
  std::string other = "score";
  writer.hand(1, channelRecordOf(rt_, 4), other);
  EXPECT_TRUE(writer.drain());
  EXPECT_TRUE(writer.drainNeeded());
  EXPECT_EQ(writer.takeUnwritten(0), "efghijKLMN");
  EXPECT_EQ(writer.takeUnwritten(1), "");
  EXPECT_FALSE(writer.drainNeeded());
  writer.stop();
  syncs.stop();
  closeChannels(rt_, {2, 4});
  EXPECT_EQ(dir_.read("USER.VLM"), "0123456789abcd");
  EXPECT_EQ(dir_.read("SCORE.VLM"), "score");
}

// A writer's thread that raises (out of memory while it writes) leaves no
// one waiting for room or for the end: the run's thread meets what it
// raised at its next hand-over or drain.
TEST_F(WriteBesideTest, WhatTheThreadRaisesReachesTheRunInsteadOfAWait) {
  openChannel(rt_, "user.vlm", 2, ChannelMode::appending);
  SyncBeside syncs(rt_, pool_);
  WriterBeside writer(rt_, pool_, syncs, true);
  ASSERT_TRUE(writer.start());
  files_.writeRunsOutOfMemory = true;
  EXPECT_THROW(
      {
        for (std::size_t i = 0; i <= WriterBeside::kQueued + 1; ++i) {
          std::string block = "block " + std::to_string(i);
          writer.hand(0, channelRecordOf(rt_, 2), block);
        }
        writer.drain();
      },
      std::bad_alloc);
  files_.writeRunsOutOfMemory = false;
  syncs.stop();
  closeChannels(rt_, {2});
}

// A sync every so many bytes; one that fails is kept for the sync before
// the renames, which fails with it.
TEST_F(WriteBesideTest, SyncsBesideEverySoManyBytesKeepTheirFailure) {
  openChannel(rt_, "user.vlm", 2, ChannelMode::appending);
  {
    SyncBeside syncs(rt_, pool_);
    ChannelRecord& file = channelRecordOf(rt_, 2);
    syncs.wrote(0, file, SyncBeside::kEvery - 1);
    syncs.stop();
  }
  EXPECT_EQ(files_.syncs.load(), 0) << "too few bytes for a sync";
  {
    SyncBeside syncs(rt_, pool_);
    ChannelRecord& file = channelRecordOf(rt_, 2);
    files_.syncError = EIO;
    syncs.wrote(0, file, SyncBeside::kEvery);
    // A sync not yet begun when the syncs stop is left to the sync before
    // the renames; this one is waited for.
    while (files_.syncs.load() == 0) {
      std::this_thread::yield();
    }
    syncs.stop();
  }
  EXPECT_EQ(files_.syncs.load(), 1);
  files_.syncError = 0;
  closeChannels(rt_, {2});
  EXPECT_EQ(failureOf([&] { syncFile(rt_, "user.vlm"); }), 75);
}

}  // namespace
