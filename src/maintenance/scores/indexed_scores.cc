#include "maintenance/scores/indexed_scores.h"

#include <algorithm>
#include <utility>

#include "services/files/channel_bulk.h"
#include "services/runtime/progress.h"
#include "services/runtime/runtime.h"

IndexedScores::IndexedScores(Runtime& rt, TaskPool& pool, std::size_t threads,
                             const FastLoopTuning& tuning, OutBlock& out)
    : rt_(rt),
      pool_(pool),
      threads_(threads),
      tuning_(tuning),
      out_(out),
      reading_(scores_, pool, threads, tuning.scoreBytesPerIndexer,
               tuning.indexReadTwiceFrom) {}

IndexedScores::~IndexedScores() = default;

ScoreLinesFed IndexedScores::read(int channel) {
  channel_ = channel;
  return reading_.read(rt_, channel);
}

void IndexedScores::addUser(std::string_view scoreKey) {
  // Nothing can fail here any more: the lines are gathered later, many
  // users at once.
  pending_.keys.append(scoreKey);
  pending_.ends.push_back(pending_.keys.size());
  // Gathered once the index is sorted: the users go on meanwhile, their
  // keys waiting in batches.
  if (pending_.ends.size() >= tuning_.gatherBatch) {
    if (reading_.sorted()) {
      launchGather();
    } else {
      parked_.emplace_back();
      std::swap(parked_.back(), pending_);
    }
  } else if ((pending_.ends.size() & 1023) == 0 && !gathering_.empty()) {
    collectGathered(false);
  }
}

void IndexedScores::gatherNow(std::string_view scoreKey) {
  rt_.counts.scoreLinesCarried += gatherGroup(scores_, scoreKey, out_.bytes);
}

void IndexedScores::finish() {
  if (!pending_.ends.empty() || !parked_.empty()) {
    reading_.waitForIndex();
  }
  collectGathered(true);
  // Every user is read: the rest is gathered on every thread.
  for (GatherBatch& parked : parked_) {
    gatherHere(parked);
  }
  parked_.clear();
  if (!pending_.ends.empty()) {
    gatherHere(pending_);
  }
  // Bytes that stopped being the file's while they were gathered from: the
  // rotation must not make these new files live.
  if (scores_.file.faulted() || scores_.changed) {
    markReadFileChanged(rt_, channel_);
  }
}

// Gathers a batch on this thread and the pool; alone, straight into the
// block.
void IndexedScores::gatherHere(GatherBatch& batch) {
  std::size_t workers = gatherWorkers(threads_, batch.ends.size());
  if (workers > 1) {
    giveSpareOut(batch);
    gatherInto(scores_, batch, pool_, workers);
    appendGathered(batch);
    return;
  }
  rt_.counts.scoreLinesCarried += gatherKeys(
      scores_, batch.ends.size(),
      [&batch](std::size_t u) { return batch.keyOf(u); }, out_.bytes,
      [this] { out_.flushIfFull(rt_); });
  batch.clear();
}

// Hands the waiting users to the pool, which gathers their lines while the
// users go on; those gathered before go to the file.
void IndexedScores::launchGather() {
  if (threads_ == 1) {
    finish();
    return;
  }
  reading_.waitForIndex();
  queueGather();
  collectGathered(false);
}

// Hands the waiting users over, those parked while the index was sorted
// first.
void IndexedScores::queueGather() {
  for (GatherBatch& parked : parked_) {
    queued_.emplace_back();
    std::swap(queued_.back(), parked);
  }
  parked_.clear();
  if (!pending_.ends.empty()) {
    queued_.emplace_back();
    std::swap(queued_.back(), pending_);
  }
  startGathers();
}

void IndexedScores::startGathers() {
  while (gathering_.size() < kGatheredAhead && !queued_.empty()) {
    auto next = std::make_unique<Gathering>();
    std::swap(next->batch, queued_.front());
    queued_.pop_front();
    giveSpareOut(next->batch);
    next->job =
        gatherBeside(scores_, next->batch, pool_,
                     gatherWorkers(threads_ - 1, next->batch.ends.size()));
    gathering_.push_back(std::move(next));
  }
}

// Appends the gathered batches at the front, in order, and starts those
// handed over after them; with `all`, every batch handed over, waiting for
// those still gathered (and gathering their parts no worker took yet).
void IndexedScores::collectGathered(bool all) {
  while (!gathering_.empty()) {
    Gathering& front = *gathering_.front();
    if (!all && !front.job.done()) {
      return;
    }
    front.job.join();  // raises what a part raised
    appendGathered(front.batch);
    gathering_.pop_front();
    startGathers();
  }
}

std::size_t IndexedScores::gatherWorkers(std::size_t most,
                                         std::size_t users) const {
  users = std::max<std::size_t>(users, 1);
  std::size_t per = tuning_.usersPerGatherer;
  return std::max<std::size_t>(1, std::min(most, (users + per - 1) / per));
}

void IndexedScores::appendGathered(GatherBatch& batch) {
  for (std::size_t w = 0; w < batch.out.size(); ++w) {
    showScoresWritten(rt_, batch.out[w].size());
    out_.flushWith(rt_, batch.out[w]);
    rt_.counts.scoreLinesCarried += batch.lines[w];
  }
  if (spareOut_.size() <= kGatheredAhead) {
    spareOut_.push_back(std::move(batch.out));
  }
  batch.clear();
}

void IndexedScores::giveSpareOut(GatherBatch& batch) {
  if (!spareOut_.empty() && batch.out.empty()) {
    batch.out = std::move(spareOut_.back());
    spareOut_.pop_back();
  }
}
