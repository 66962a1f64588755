// The bytes of one new file as the fast loop gathers them, handed to the
// file in large blocks: by the run itself at first, by the writer beside
// once the file is large.
#ifndef VELMORA_MAINTENANCE_OUTPUT_OUT_BLOCK_H_
#define VELMORA_MAINTENANCE_OUTPUT_OUT_BLOCK_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/output/write_beside.h"
#include "services/files/channel_bulk.h"
#include "services/files/line_write.h"
#include "services/runtime/runtime.h"

// Bytes for one new file, handed over in large blocks: by the run itself
// at first, and once the file is large, by the writer beside.
struct OutBlock {
  /// Bytes written by the run before the writer beside takes over: a small
  /// run keeps every write on its own thread.
  static constexpr std::size_t kBesideFrom = SyncBeside::kEvery;

  int channel;
  std::size_t which;  ///< the file's number for the syncs and writes beside
  SyncBeside& syncs;
  WriterBeside& writer;
  std::string bytes;
  std::string spare;  ///< the other buffer: one is filled while one is written
  std::size_t written = 0;
  bool beside = false;  ///< the writer beside has taken over

  void append(std::string_view more) { bytes.append(more); }
  void flushIfFull(Runtime& rt) {
    if (bytes.size() >= kOutBlock) {
      flush(rt);
    }
  }
  void flush(Runtime& rt) {
    if (bytes.empty()) {
      return;
    }
    if (!beside && written >= kBesideFrom && writer.start()) {
      // What the channel holds goes first.
      setWriteBlockSize(rt, channel, kOutBlock);
      beside = true;
    }
    if (beside) {
      settle(rt, false);
      writer.hand(which, channelRecordOf(rt, channel), bytes);
      return;
    }
    // Emptied first, so that bytes a failing write could not take are
    // never handed over twice.
    spare.clear();
    spare.swap(bytes);
    writeBytes(rt, channel, spare);
    written += spare.size();
    syncs.wrote(which, channelRecordOf(rt, channel), spare.size());
  }
  /// Hands over a large block of its own as it stands, after those before.
  void flushWith(Runtime& rt, std::string& more) {
    if (!beside || more.size() < kOutBlock / 8) {
      append(more);
      flushIfFull(rt);
      return;
    }
    flush(rt);
    settle(rt, false);
    writer.hand(which, channelRecordOf(rt, channel), more);
  }
  /// When a write beside failed (or, with `all`, whenever), waits for the
  /// writer and writes what it kept through the channel, where the failure
  /// strikes as it would have there.
  void settle(Runtime& rt, bool all) {
    if (!beside || (!all && !writer.drainNeeded())) {
      return;
    }
    if (writer.drain()) {
      std::string rest = writer.takeUnwritten(which);
      if (!rest.empty()) {
        writeBytes(rt, channel, rest);
      }
    }
  }
};

#endif  // VELMORA_MAINTENANCE_OUTPUT_OUT_BLOCK_H_
