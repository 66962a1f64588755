#include "maintenance/scores/carried_scores.h"

#include <algorithm>
#include <new>
#include <utility>

#include "maintenance/common/memory_budget.h"
#include "maintenance/common/statements.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/runtime/failure.h"
#include "services/runtime/progress.h"
#include "services/runtime/runtime.h"

namespace {

CodePosition scoreAt(std::uint16_t statement) {
  return scoreStatement(statement);
}

}  // namespace

CarriedScores::CarriedScores(Runtime& rt, TaskPool& pool,
                             const CarriedScoresSetup& setup, OutBlock& out)
    : rt_(rt), pool_(pool), setup_(setup), out_(out) {}

CarriedScores::~CarriedScores() = default;

void CarriedScores::addUser(std::string_view scoreKey) {
  if (!open_) {
    open();
  }
  rt_.position = scoreAt(3);
  if (fed_.failure == 0) {
    if (join_ != nullptr) {
      join_->addUser(scoreKey);
    } else {
      index_->addUser(scoreKey);
    }
    return;
  }
  // The reading of the file failed: this first carried user's lines before
  // the failure are written, and the failure strikes.
  if (join_ != nullptr) {
    join_->addUser(scoreKey);
    rt_.position = scoreAt(4);
    finishJoin();
  } else {
    // The sort may still be going on beside.
    index_->waitForIndex();
    rt_.position = scoreAt(4);
    index_->gatherNow(scoreKey);
  }
  rt_.position = scoreAt(3);
  raiseFed();
}

void CarriedScores::finish() {
  if (join_ != nullptr) {
    finishJoin();
  } else if (index_ != nullptr) {
    index_->finish();
  }
}

void CarriedScores::finishAfterFailure() {
  // A join that failed has nothing more to give.
  if (join_ != nullptr && join_->lost()) {
    join_.reset();
  }
  if (findChannel(rt_, kNewScoreChannel) != nullptr) {
    finish();
  }
}

void CarriedScores::open() {
  open_ = true;
  rt_.position = scoreAt(1);
  openChannel(rt_, "score.suc", kScoreChannel, ChannelMode::reading);
  std::uint64_t scoreBytes = channelRecordOf(rt_, kScoreChannel).opened.size;
  expectScores(rt_, scoreBytes, false);
  if (scoresSpill(setup_.budget, scoreBytes, rt_.options.addressSpaceLimited,
                  setup_.tuning.indexReadTwiceFrom)) {
    openJoined();
    return;
  }
  try {
    openIndexed();
  } catch (const std::bad_alloc&) {
    joinAfterAll();
  }
}

void CarriedScores::openIndexed() {
  index_ = std::make_unique<IndexedScores>(rt_, pool_, setup_.threads,
                                           setup_.tuning, out_);
  fed_ = index_->read(kScoreChannel);
  openNewFile();
}

// The lines of the live score file go to the join instead of an index in
// memory.
void CarriedScores::openJoined() {
  expectScores(rt_, channelRecordOf(rt_, kScoreChannel).opened.size, true);
  JoinedScoresSetup join;
  join.memory = setup_.budget > kRecordLoopFixedMemory
                    ? setup_.budget - kRecordLoopFixedMemory
                    : kScoreJoinLeastMemory;
  // As many as the whole pool runs with the run's thread: the join works
  // while the users wait, and after them.
  join.workers = setup_.threads;
  join.bytesPerStretch = setup_.tuning.scoreBytesPerIndexer;
  joined_ = true;
  join_ = std::make_unique<JoinedScores>(rt_, kScoreChannel, pool_, join);
  fed_ = join_->fed();
  openNewFile();
}

// The index could not get its memory: it is given up, and the score files
// are opened again for the join. Nobody waits for a gathering yet: this is
// the first carried user.
void CarriedScores::joinAfterAll() {
  if (index_ != nullptr) {
    index_->giveUp();
    index_.reset();
  }
  fed_ = {};
  closeChannels(rt_, {kScoreChannel, kNewScoreChannel});
  rt_.position = scoreAt(1);
  openChannel(rt_, "score.suc", kScoreChannel, ChannelMode::reading);
  openJoined();
}

void CarriedScores::openNewFile() {
  rt_.position = scoreAt(2);
  openChannel(rt_, "Score.vlm", kNewScoreChannel, ChannelMode::appending);
  setWriteBlockSize(rt_, kNewScoreChannel, kOutBlock);
  out_.bytes.reserve(kOutBlock + 4096);
  out_.spare.reserve(kOutBlock + 4096);
}

// The joined lines of every carried user, into the new score file in the
// users' order; once.
void CarriedScores::finishJoin() {
  std::unique_ptr<JoinedScores> join = std::move(join_);
  join->finish([this](std::string_view bytes, std::uint64_t lines) {
    rt_.counts.scoreLinesCarried += lines;
    showScoresWritten(rt_, bytes.size());
    while (!bytes.empty()) {
      std::size_t piece = std::min(bytes.size(), kOutBlock);
      out_.bytes.append(bytes.substr(0, piece));
      bytes.remove_prefix(piece);
      out_.flushIfFull(rt_);
    }
  });
}

// The failure that ended the file's reading, raised as the carry-over's
// own reading raises it.
void CarriedScores::raiseFed() {
  if (fed_.readFailed) {
    raiseKeptReadFailure(rt_, kScoreChannel);
  }
  if (fed_.failure == kInputPastEndOfFile) {
    raiseReadPastEnd(rt_, kScoreChannel);
  }
  if (fed_.failure == kIllegalFunctionCall) {
    rt_.reading = {kUserChannel, rt_.counts.usersRead, 0, ""};
    raiseFieldTooLong(rt_, kScoreChannel);
  }
  raiseFailure(fed_.failure);
}
