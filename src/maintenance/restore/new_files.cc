/*
 * Creates both files, then writes the first on the calling thread and the second on a pool thread,
 * or on the calling thread afterwards when none starts. The counts of what the second file took
 * are read only after the join, and the remainder goes through its channel.
 */
#include "maintenance/restore/new_files.h"

#include "platform/tasks.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"

namespace {

constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

void makeNewFile(Runtime& rt, const NewFileBytes& file) {
  createEmptyFile(rt, file.name, file.replaced);
  openChannel(rt, file.name, file.channel, ChannelMode::appending);
  setWriteBlockSize(rt, file.channel, kWriteBlock);
}

}  // namespace

void writeNewFiles(Runtime& rt, TaskPool& pool, const NewFileBytes& first,
                   const NewFileBytes& second) {
  makeNewFile(rt, first);
  makeNewFile(rt, second);
  ChannelRecord& beside = channelRecordOf(rt, second.channel);
  // What the thread beside could not write goes through the channel
  // afterwards, where its failure is raised.
  std::size_t keptTaken = 0;
  std::size_t addedTaken = 0;
  auto writeSecond = [&] {
    keptTaken = writeBeside(rt, beside, second.kept.data(), second.kept.size());
    // The added bytes may follow only a kept part taken whole; otherwise they would land in the
    // middle of it.
    if (keptTaken == second.kept.size()) {
      addedTaken =
          writeBeside(rt, beside, second.added.data(), second.added.size());
    }
    startWriteBack(rt, beside);
    syncBeside(rt, beside);
  };
  {
    TaskThread thread = pool.start(writeSecond);
    bool started = thread.joinable();
    writeBytes(rt, first.channel, first.kept);
    writeBytes(rt, first.channel, first.added);
    // Less than a full block may still wait in the channel, so it is flushed before write-back
    // starts.
    flushBlock(rt, first.channel, channelRecordOf(rt, first.channel));
    startWriteBack(rt, channelRecordOf(rt, first.channel));
    if (started) {
      thread.join();
    } else {
      writeSecond();
    }
  }
  // If 60 of 100 kept bytes were taken, the channel gets the other 40 and then all of `added`.
  writeBytes(rt, second.channel, second.kept.substr(keptTaken));
  if (keptTaken == second.kept.size()) {
    writeBytes(rt, second.channel, second.added.substr(addedTaken));
  } else {
    writeBytes(rt, second.channel, second.added);
  }
}
