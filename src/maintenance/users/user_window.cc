/*
 * Refills the window over the live user file: the unread tail moves to the front, blocks from the
 * channel fill the room behind it, and the end marker cuts what came in. A read failure that
 * follows fresh bytes is held until the next call, so that the caller can use those bytes first.
 */
#include "maintenance/users/user_window.h"

#include <algorithm>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/common/statements.h"
#include "services/files/channel_bulk.h"
#include "services/files/field_read.h"
#include "services/runtime/program.h"
#include "services/runtime/runtime.h"

bool UserWindow::more(std::size_t* at) {
  if (failedAhead_) {
    raiseKeptReadFailure(rt_, kUserChannel);
  }
  if (complete_) {
    return false;
  }
  std::size_t kept = data_.size() - *at;
  base_ += *at;
  if (kept > 0) {
    std::memmove(data_.data(), data_.data() + *at, kept);
  }
  data_.resize(kept);
  *at = 0;
  // Twice the tail leaves room to read even when one long record fills the window: a tail of
  // kUserWindow bytes asks for 2 * kUserWindow.
  data_.reserve(std::max(kUserWindow, 2 * kept));
  std::size_t got = kept;
  while (got < data_.capacity()) {
    // A break is heard between the blocks, as the field read hears it.
    if (breakWaiting(rt_.keys, rt_.run.paused)) {
      data_.resize(got);
      takeKeyRequests(rt_);
    }
    BulkRead read = readChannelBlock(rt_, kUserChannel, data_.data() + got,
                                     data_.capacity() - got);
    if (read.failed) {
      if (got == kept) {
        data_.resize(got);
        raiseKeptReadFailure(rt_, kUserChannel);
      }
      failedAhead_ = true;
      break;
    }
    if (read.bytes == 0) {
      complete_ = true;
      break;
    }
    got += read.bytes;
  }
  data_.resize(got);
  // The tail was searched when it was read, so the search starts at `kept`. A marker as the first
  // new byte gives false below, with the tail still in view.
  if (cutAtMarker(data_, kept)) {
    complete_ = true;
    failedAhead_ = false;  // never reached
  }
  return data_.size() > kept;
}
