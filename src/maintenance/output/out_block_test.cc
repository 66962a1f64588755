// A new file's block against the file: every byte appended reaches it once
// and in order, by the run's own writes and after the writer beside takes
// over, and a write that fails stops the file where the failure struck.
#include "maintenance/output/out_block.h"

#include <gtest/gtest.h>

#include <string>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/output/write_beside.h"
#include "platform/tasks.h"
#include "services/files/channels.h"
#include "services/files/file_ops.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/refusing_files.h"

namespace {

class OutBlockTest : public RefusingFilesTest {
 protected:
};

TEST_F(OutBlockTest, EveryByteReachesTheFileOnceInOrder) {
  struct Case {
    bool writer;        ///< a writer beside may take over
    std::size_t bytes;  ///< appended in all
    long room;          ///< bytes the file takes before writes fail; -1 all
  };
  const std::size_t kLarge = OutBlock::kBesideFrom + 5 * kOutBlock + 12345;
  const Case kCases[] = {
      {false, 1000, -1},
      {true, 1000, -1},  // too little for the writer beside
      {false, kLarge, -1},
      {true, kLarge, -1},
      {false, kLarge, 3 * kOutBlock + 17},  // fails on the run's own write
      {true, kLarge,
       static_cast<long>(OutBlock::kBesideFrom + 2 * kOutBlock +
                         100)},                       // fails beside
      {true, kLarge, static_cast<long>(kLarge - 1)},  // the last byte fails
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << (c.writer ? "with" : "without") << " a writer, " << c.bytes
                 << " bytes, room " << c.room);
    openChannel(rt_, "user.vlm", 2, ChannelMode::appending);
    files_.writeRoom = c.room;
    std::string all;
    bool failed = false;
    {
      TaskPool pool(0);
      SyncBeside syncs(rt_, pool);
      WriterBeside writer(rt_, pool, syncs, c.writer);
      OutBlock out{2, 0, syncs, writer, {}, {}};
      try {
        std::size_t n = 0;
        while (all.size() < c.bytes) {
          // Records appended one by one, and now and then a large block
          // handed over as it stands.
          if (++n % 500 == 0) {
            std::string block(std::min(kOutBlock, c.bytes - all.size()),
                              static_cast<char>('a' + n % 26));
            all += block;
            out.flushWith(rt_, block);
            continue;
          }
          std::string record = "record " + std::to_string(n) + "\r\n";
          record.resize(std::min(record.size(), c.bytes - all.size()));
          all += record;
          out.append(record);
          out.flushIfFull(rt_);
        }
        out.flush(rt_);
        out.settle(rt_, true);
      } catch (const Failure&) {
        failed = true;
      }
      writer.stop();
      syncs.stop();
    }
    try {
      closeChannels(rt_, {2});
    } catch (const Failure&) {
      failed = true;
    }
    files_.refuseNothing();
    std::string written = dir_.read("USER.VLM");
    if (c.room < 0) {
      EXPECT_FALSE(failed);
      EXPECT_EQ(written.size(), all.size());
      EXPECT_TRUE(written == all) << "the bytes differ";
    } else {
      EXPECT_TRUE(failed) << "the failed write was not reported";
      EXPECT_EQ(written.size(), static_cast<std::size_t>(c.room));
      EXPECT_TRUE(all.compare(0, written.size(), written) == 0)
          << "the bytes differ";
    }
    removeFile(rt_, "user.vlm");
  }
}

}  // namespace
