// Bulk operations of the channels, for the fast loop: reads of a window and
// of a whole file, block writes and their early write-back from a thread
// beside the run, and syncs beside. The descriptor never leaves the channel
// record; a failure these meet ahead of the run is kept by the channel
// table and raised where the run reaches it, as the field read and the line
// write would raise it, so no errno value leaves this layer.
#ifndef VELMORA_SERVICES_FILES_CHANNEL_BULK_H_
#define VELMORA_SERVICES_FILES_CHANNEL_BULK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_view.h"
#include "platform/large_memory.h"
#include "platform/tasks.h"

struct ChannelRecord;
struct Runtime;

/// What a bulk read of a reading channel gave.
struct BulkRead {
  std::size_t bytes = 0;  ///< 0 at the end of the file
  /// The read failed; the channel keeps the failure for
  /// raiseKeptReadFailure (field_read.h).
  bool failed = false;
};

/// Reads up to `room` bytes of the open reading channel into `into`, past
/// the channel's own block (the fast loop reads such a channel only this
/// way).
BulkRead readChannelBlock(Runtime& rt, int channel, char* into,
                          std::size_t room);

/// Reads up to `room` bytes at `offset` of the open reading channel, from
/// any thread, leaving its position where it was. A failure is not kept:
/// the reading in order meets it again where it matters.
BulkRead readChannelAt(Runtime& rt, int channel, std::uint64_t offset,
                       char* into, std::size_t room);

/// Puts the position of the open reading channel at `offset`, for the
/// reading in order to go on from there; false when it cannot be put.
bool seekChannel(Runtime& rt, int channel, std::uint64_t offset);

/// The whole file of an open reading channel, as `readWholeChannel` read it.
struct WholeRead {
  /// Where the first end marker stands, or npos when none was seen in the
  /// first `searched` bytes.
  std::size_t marker = 0;
  std::size_t searched = 0;
  /// A read failed after the bytes in `data`; the channel keeps the failure
  /// for raiseKeptReadFailure (field_read.h).
  bool failed = false;
};

/// Reads the whole file of the open reading channel into `data`, sized by
/// what the open saw: that size in pieces read side by side on `pool`, up
/// to `threads` at once, and whatever it has grown by since in order. Where
/// a piece comes short or fails, the file is read again from its start in
/// order. Each piece is searched for the end marker as soon as it is in.
WholeRead readWholeChannel(Runtime& rt, int channel, TaskPool& pool,
                           std::size_t threads, LargeBuffer* data);

/// The bytes of a whole file as `viewWholeChannel` gave them: a view of the
/// file where the system gives one, else read into memory.
class WholeFile {
 public:
  std::string_view bytes() const { return bytes_; }
  /// Whether the bytes are a view of the file and stopped being its bytes
  /// since: the file was cut shorter, or the disk failed under it.
  bool faulted() const { return view_ != nullptr && view_->faulted(); }
  /// Gives the bytes and their memory back.
  void clear();

 private:
  friend WholeRead viewWholeChannel(Runtime& rt, int channel, TaskPool& pool,
                                    std::size_t threads, WholeFile* file);
  std::unique_ptr<FileView> view_;
  LargeBuffer read_;
  std::string_view bytes_;
};

/// The whole file of the open reading channel, as `readWholeChannel` reads
/// it, but viewed in place where the system can: nothing is copied into
/// fresh memory that the system would first have to clear. Where no view
/// can be had, its bytes cannot all be touched, or the file grew since its
/// open, the file is read instead, with the failures that reading meets.
WholeRead viewWholeChannel(Runtime& rt, int channel, TaskPool& pool,
                           std::size_t threads, WholeFile* file);

/// Marks the file of the open reading channel as changed during the run, so
/// that the rotation refuses to make it a backup: what was read of it was
/// not its bytes.
void markReadFileChanged(Runtime& rt, int channel);

/// The record of an open appending channel, for the writes and syncs
/// beside, which run on another thread and may not look channels up there.
/// REQUIRES: the channel is open for appending and stays open while they
/// run.
ChannelRecord& channelRecordOf(Runtime& rt, int channel);

/// Hands `size` bytes straight to the file of the channel, from any thread;
/// REQUIRES: no bytes wait in the channel's block. Returns how many were
/// taken: fewer when a write failed, which keeps nothing: the rest goes
/// through the channel's own write, where the failure strikes again and is
/// reported.
std::size_t writeBeside(Runtime& rt, ChannelRecord& record, const char* bytes,
                        std::size_t size);

/// Starts putting the bytes written so far on the disk without waiting, so
/// that the sync before the renames is short; a refusal only makes it
/// longer. From any thread.
void startWriteBack(Runtime& rt, ChannelRecord& record);

/// Syncs the channel's file beside the run, from any thread. A failure is
/// kept: the system reports it once, so the sync before the renames reports
/// it again (takeSyncFailureBeside). REQUIRES: the thread that syncs is
/// joined before the channel closes.
void syncBeside(Runtime& rt, ChannelRecord& record);

/// The errno value of the first sync beside that failed on the file of the
/// completed name, once its channel closed, else 0; forgets it. For the
/// sync before the renames.
int takeSyncFailureBeside(Runtime& rt, const std::string& completed);

#endif  // VELMORA_SERVICES_FILES_CHANNEL_BULK_H_
