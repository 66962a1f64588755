#include "maintenance/fast_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/archive/run_record.h"
#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/common/memory_budget.h"
#include "maintenance/common/statements.h"
#include "maintenance/output/out_block.h"
#include "maintenance/output/write_beside.h"
#include "maintenance/scores/score_carry_over.h"
#include "maintenance/scores/score_gather.h"
#include "maintenance/scores/score_index.h"
#include "maintenance/scores/score_reading.h"
#include "maintenance/scores/score_spill.h"
#include "maintenance/test_pause.h"
#include "maintenance/user_policy.h"
#include "maintenance/users/age_test.h"
#include "maintenance/users/date_cache.h"
#include "maintenance/users/field_scan.h"
#include "maintenance/users/fields_ahead.h"
#include "maintenance/users/user_record.h"
#include "maintenance/users/user_window.h"
#include "platform/large_memory.h"
#include "platform/spill_files.h"
#include "platform/tasks.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/file_errors.h"
#include "services/files/line_write.h"
#include "services/files/run_spill.h"
#include "services/runtime/program.h"
#include "services/runtime/progress.h"
#include "services/screen/screen.h"
#include "services/text/text.h"

namespace {

/// More than the statement-by-statement run can ever hold in its text
/// space at once: 15 fields, a score line being read, its upper-cased key,
/// the carry-over's own margin and the age test's temporaries.
constexpr std::size_t kWorstTextUse = 24 * (kMaxFieldLength + 1);

CodePosition runAt(std::uint16_t statement) {
  return runStatement(statement);
}
CodePosition scoreAt(std::uint16_t statement) {
  return scoreStatement(statement);
}

class FastLoop {
 public:
  /// On `threads` threads in all, split as `tuning` says.
  FastLoop(Runtime& rt, RecordLoopChoice& choice, std::size_t threads,
           const FastLoopTuning& tuning)
      : tuning_(tuning),
        rt_(rt),
        choice_(choice),
        pool_(poolSize(threads, tuning)),
        syncs_(rt),
        writer_(rt, syncs_, threads > 1),
        users_(rt),
        threads_(threads) {
    newUsers_.bytes.reserve(kOutBlock + 4096);
    newUsers_.spare.reserve(kOutBlock + 4096);
  }

  ~FastLoop() {
    writer_.stop();
    syncs_.stop();
    stopGathers();
  }

  void run() {
    try {
      loop();
      printHeldLines(rt_);
      progressPhase(rt_, ProgressPhase::scores);
    } catch (...) {
      printHeldLines(rt_);
      // Whatever was written before the failure reaches the files, as each
      // line reached its channel before; a join that failed has nothing
      // more to give.
      if (join_ != nullptr && join_->lost()) {
        join_.reset();
      }
      if (findChannel(rt_, kNewScoreChannel) != nullptr) {
        gatherPending();
      }
      flushOpen(newUsers_);
      flushOpen(newScores_);
      throw;
    }
    gatherPending();
    newUsers_.flush(rt_);
    newScores_.flush(rt_);
    newUsers_.settle(rt_, true);
    newScores_.settle(rt_, true);
    writer_.stop();
    syncs_.stop();
  }

 private:
  /// What readRecord returns for a record too long for the window.
  static constexpr std::size_t kRecordTooLong = ~std::size_t{0};

  // The cores left beside the run and, where they have their own, its
  // readers.
  static std::size_t poolSize(std::size_t threads,
                              const FastLoopTuning& tuning) {
    std::size_t readers =
        tuning.readersApart ? std::min(threads - 1, tuning.readers) : 0;
    return std::max<std::size_t>(threads - 1 - readers, threads > 1 ? 1 : 0);
  }
  void flushOpen(OutBlock& out) {
    if (findChannel(rt_, out.channel) != nullptr) {
      out.flush(rt_);
      out.settle(rt_, true);
    } else {
      out.bytes.clear();
    }
  }

  void loop() {
    setWriteBlockSize(rt_, kNewUserChannel, kOutBlock);
    midnight_ = nextMidnight(rt_.platform.clock);
    std::size_t at = 0;
    moreUsers(&at);
    std::array<ScannedField, kUserFields> fields;
    std::uint32_t sinceClock = 0;
    for (;;) {
      statementCheck(rt_, runAt(6));
      if (at >= ahead_.end()) {
        readAhead(at);
      }
      if (++sinceClock == 256) {
        sinceClock = 0;
        if (rt_.platform.clock.monotonicMilliseconds() >= midnight_) {
          dates_.clear();
          midnight_ = nextMidnight(rt_.platform.clock);
        }
      }
      std::string_view name;
      std::string_view key;
      std::string_view date;
      std::size_t end = 0;
      bool readLong = false;
      // A record read ahead whole is written as it stands.
      const FieldsAhead::Record* whole = ahead_.takeRecord(at);
      if (whole != nullptr) {
        std::string_view data = users_.view();
        name = data.substr(whole->name, whole->nameSize);
        key = data.substr(whole->key, whole->keySize);
        date = data.substr(whole->date, whole->dateSize);
        end = whole->next;
      } else {
        end = readRecord(&at, fields);
        if (end == kRecordTooLong) {
          readLongRecord(users_.base() + at);
          readLong = true;
          end = 0;
          name = longUser_.name();
          key = longUser_.scoreKey();
          date = longUser_.date();
        } else {
          name = fields[0].value;
          key = fields[1].value;
          date = fields[5].value;
        }
      }
      countUserRead(rt_);
      noteUserRead(rt_, users_.base() + end);
      bool drops;
      if (const bool* known = dates_.find(date)) {
        drops = *known;
      } else {
        AgeValues age = ageValuesOfUser(rt_, name, date);
        drops = ageTestDrops(rt_, age);
        dates_.add(date, drops);
      }
      drops = dropsUnlessSpared(rt_, drops, name, date);
      if (!drops) {
        countUserKept(rt_);
        reportCarriedUser(rt_, name, StatementPassing::noted);
        if (whole != nullptr) {
          newUsers_.append(ahead_.bytesOf(*whole));
        } else if (readLong) {
          writeLongUser();
        } else {
          writeUser(fields, users_.view().substr(at, end - at));
        }
        newUsers_.flushIfFull(rt_);
        rt_.position = runAt(41);
        copyScores(key);
      } else {
        countUserDropped(rt_);
        noteDropped(rt_, name, date);
        reportDroppedUser(rt_, name, date, StatementPassing::noted);
      }
      rt_.position = runAt(48);
      at = end;
      if (at == users_.view().size() && !moreUsers(&at)) {
        break;
      }
    }
  }

  // Reads the next 15 fields from `*at`, reading more of the file while a
  // field could still change; raises where the field read would. Returns
  // where the record ends.
  std::size_t readRecord(std::size_t* at,
                         std::array<ScannedField, kUserFields>& fields) {
    for (;;) {
      std::string_view data = users_.view();
      bool touched = false;
      std::size_t next = *at;
      for (int i = 0; i < kUserFields; ++i) {
        auto index = static_cast<std::size_t>(i);
        bool found = ahead_.take(next, &fields[index]) ||
                     scanField(data, next, &fields[index],
                               &fieldScratch_[index], &touched);
        // More data can only lengthen a field, so an over-long one fails
        // however the file goes on.
        if (found && fields[index].collected > kMaxFieldLength) {
          rt_.position = runAt(static_cast<std::uint16_t>(6 + i));
          rt_.reading = {kUserChannel, rt_.counts.usersRead + 1, i + 1,
                         i > 0 ? std::string(fields[0].value) : ""};
          raiseFieldTooLong(rt_, kUserChannel);
        }
        if (touched && !users_.complete()) {
          break;
        }
        if (!found) {
          rt_.position = runAt(static_cast<std::uint16_t>(6 + i));
          raiseReadPastEnd(rt_, kUserChannel);
        }
        next = fields[index].next;
      }
      if (!touched || users_.complete()) {
        return next;
      }
      if (users_.full()) {
        return kRecordTooLong;
      }
      rt_.position = runAt(6);
      moreUsers(at);
    }
  }

  // A record too long for the window (bytes the field read drops, most
  // likely) is read field by field from the channel, as the plain loop
  // reads it, into longUser_; the window then goes on after it, empty.
  void readLongRecord(std::uint64_t offset) {
    ahead_.forget();  // its readers read the bytes in view
    restartReading(rt_, kUserChannel, offset);
    ReadingPlace& place = rt_.reading;
    place = ReadingPlace{kUserChannel, rt_.counts.usersRead + 1, 0, ""};
    for (int i = 0; i < kUserFields; ++i) {
      rt_.position = runAt(static_cast<std::uint16_t>(6 + i));
      place.field = i + 1;
      readField(rt_, kUserChannel,
                longUser_.fields[static_cast<std::size_t>(i)]);
      if (i == 0) {
        place.name = longUser_.fields[0];
      }
    }
    place = ReadingPlace{};
    std::uint64_t end = readingOffset(rt_, kUserChannel);
    // The channel read ahead of the record's end; the window reads on from
    // there.
    restartReading(rt_, kUserChannel, end);
    users_.restartAt(end);
  }

  void writeLongUser() {
    for (const std::string& value : longUser_.fields) {
      newUsers_.append(fileValue(value, valueScratch_));
      newUsers_.append("\r\n");
    }
  }

  bool moreUsers(std::size_t* at) {
    ahead_.forget();  // its readers read the bytes in view
    bool more = users_.more(at);
    readAhead(*at);
    return more;
  }

  void readAhead(std::size_t at) {
    ahead_.readAhead(users_.view(), at, std::min(threads_, tuning_.readers + 1),
                     tuning_.shortestStretchLog2);
  }

  void writeUser(const std::array<ScannedField, kUserFields>& fields,
                 std::string_view raw) {
    bool verbatim = true;
    for (const ScannedField& f : fields) {
      verbatim = verbatim && f.verbatim && f.ended == '\r';
    }
    if (verbatim) {
      newUsers_.append(raw);
      return;
    }
    for (const ScannedField& f : fields) {
      newUsers_.append(writtenValue(f.value, f.bare, valueScratch_));
      newUsers_.append("\r\n");
    }
  }

  // With the live score file open: reads and indexes it, and opens the new
  // one.
  void openScores() {
    scoreReadFailed_ = reading_.read(rt_, kScoreChannel).readFailed;
    rt_.position = scoreAt(2);
    openChannel(rt_, "Score.vlm", kNewScoreChannel, ChannelMode::appending);
    setWriteBlockSize(rt_, kNewScoreChannel, kOutBlock);
    newScores_.bytes.reserve(kOutBlock + 4096);
    newScores_.spare.reserve(kOutBlock + 4096);
    scoresOpen_ = true;
  }

  void copyScores(std::string_view scoreKey) {
    if (!scoresOpen_) {
      rt_.position = scoreAt(1);
      openChannel(rt_, "score.suc", kScoreChannel, ChannelMode::reading);
      std::uint64_t scoreBytes =
          channelForBeside(rt_, kScoreChannel).opened.size;
      expectScores(rt_, scoreBytes, false);
      if (scoresSpill(budget(), scoreBytes, rt_.options.addressSpaceLimited)) {
        openJoinedScores();
      } else {
        try {
          openScores();
        } catch (const std::bad_alloc&) {
          joinAfterAll();
        }
      }
    }
    rt_.position = scoreAt(3);
    if (join_ != nullptr && scores_.failure == 0) {
      joinUser(scoreKey);
      return;
    }
    if (scores_.failure == 0) {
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
      } else if ((pending_.ends.size() & 1023) == 0 &&
                 waitingCount_.load(std::memory_order_relaxed) > 0) {
        collectGathered(false);
      }
      return;
    }
    if (join_ != nullptr) {
      // The file's reading failed after its lines went to the join: this
      // first carried user's lines before the failure are written.
      joinUser(scoreKey);
      rt_.position = scoreAt(4);
      finishJoin();
    } else {
      // The sort may still be going on beside: the file's reading failed
      // after its lines were read.
      reading_.waitForIndex();
      rt_.position = scoreAt(4);
      rt_.counts.scoreLinesCarried +=
          gatherGroup(scores_, scoreKey, newScores_.bytes);
    }
    rt_.position = scoreAt(3);
    if (scoreReadFailed_) {
      raiseKeptReadFailure(rt_, kScoreChannel);
    }
    if (scores_.failure == 62) {
      raiseReadPastEnd(rt_, kScoreChannel);
    }
    if (scores_.failure == 5) {
      rt_.reading = {kUserChannel, rt_.counts.usersRead, 0, ""};
      raiseFieldTooLong(rt_, kScoreChannel);
    }
    raiseFailure(scores_.failure);
  }

  // What the loop and the score lines may take: the run's budget less
  // what the archive's record holds beside them.
  std::uint64_t budget() const {
    std::uint64_t whole = choice_.memoryBudget != 0 ? choice_.memoryBudget
                                                    : rt_.options.memoryBudget;
    if (whole == 0 || !rt_.options.recordRun) {
      return whole;
    }
    return whole > kRunRecordMemory ? whole - kRunRecordMemory : 1;
  }

  // With the live score file open: opens the new one as openScores does,
  // the lines of the live one going to the join instead of an index in
  // memory.
  void openJoinedScores() {
    expectScores(rt_, channelForBeside(rt_, kScoreChannel).opened.size, true);
    JoinedScoresSetup setup;
    setup.memory = budget() > kRecordLoopFixedMemory
                       ? budget() - kRecordLoopFixedMemory
                       : kScoreJoinLeastMemory;
    // As many as the whole pool runs with the run's thread: the join works
    // while the users wait, and after them.
    setup.workers = threads_;
    setup.bytesPerStretch = tuning_.scoreBytesPerIndexer;
    choice_.scoresJoined = true;
    // The pool grows to a thread for each core but the run's own, for the
    // join while the users wait and after them; beside the users, it leaves
    // their readers their cores.
    pool_.grow(threads_ - 1);
    join_ = std::make_unique<JoinedScores>(rt_, kScoreChannel, pool_, setup);
    pool_.limit(poolSize(threads_, tuning_));
    scores_.failure = join_->fed().failure;
    scoreReadFailed_ = join_->fed().readFailed;
    rt_.position = scoreAt(2);
    openChannel(rt_, "Score.vlm", kNewScoreChannel, ChannelMode::appending);
    setWriteBlockSize(rt_, kNewScoreChannel, kOutBlock);
    newScores_.bytes.reserve(kOutBlock + 4096);
    scoresOpen_ = true;
  }

  void joinUser(std::string_view scoreKey) { join_->addUser(scoreKey); }

  // The joined lines of every carried user, into the new score file in the
  // users' order; once.
  void finishJoin() {
    std::unique_ptr<JoinedScores> join = std::move(join_);
    // Every user is read: the whole pool joins.
    pool_.limit(threads_);
    join->finish([this](std::string_view bytes, std::uint64_t lines) {
      rt_.counts.scoreLinesCarried += lines;
      showScoresWritten(rt_, bytes.size());
      while (!bytes.empty()) {
        std::size_t piece = std::min(bytes.size(), kOutBlock);
        newScores_.bytes.append(bytes.substr(0, piece));
        bytes.remove_prefix(piece);
        newScores_.flushIfFull(rt_);
      }
    });
  }

  // The index could not get its memory: it is given up, and the score
  // files are opened again for the join. Nobody waits for a gathering yet:
  // this is the first carried user.
  void joinAfterAll() {
    reading_.giveUp();
    scoreReadFailed_ = false;
    closeChannels(rt_, {kScoreChannel, kNewScoreChannel});
    rt_.position = scoreAt(1);
    openChannel(rt_, "score.suc", kScoreChannel, ChannelMode::reading);
    openJoinedScores();
  }

  // Gathers the lines of every waiting user and appends them to the new
  // score file, after those handed to the gatherer before.
  void gatherPending() {
    if (join_ != nullptr) {
      finishJoin();
      return;
    }
    if (!pending_.ends.empty() || !parked_.empty()) {
      reading_.waitForIndex();
      if (threads_ > 1 && gatherer_.joinable()) {
        queueGather();
      }
    }
    collectGathered(true);
    for (GatherBatch& parked : parked_) {
      gatherHere(parked);
    }
    parked_.clear();
    if (!pending_.ends.empty()) {
      gatherHere(pending_);
    }
  }

  // Gathers a batch on this thread and the pool; alone, straight into the
  // new score file's block.
  void gatherHere(GatherBatch& batch) {
    std::size_t workers = gatherWorkers(threads_, batch.ends.size());
    if (workers > 1) {
      gatherInto(scores_, batch, pool_, workers);
      appendGathered(batch);
      return;
    }
    rt_.counts.scoreLinesCarried += gatherKeys(
        scores_, batch.ends.size(),
        [&batch](std::size_t u) { return batch.keyOf(u); }, newScores_.bytes,
        [this] { newScores_.flushIfFull(rt_); });
    batch.clear();
  }

  // Hands the waiting users to the gatherer, which gathers their lines
  // while the users go on; those gathered before go to the file.
  void launchGather() {
    if (threads_ == 1) {
      gatherPending();
      return;
    }
    reading_.waitForIndex();
    if (!gatherer_.joinable() && !gatherer_.start([this] { serveGathers(); })) {
      gatherPending();
      return;
    }
    queueGather();
    collectGathered(false);
  }

  // Hands the waiting users over, those parked while the index was sorted
  // first.
  void queueGather() {
    {
      std::lock_guard<std::mutex> lock(gatherMutex_);
      for (GatherBatch& parked : parked_) {
        queued_.emplace_back();
        std::swap(queued_.back(), parked);
      }
      parked_.clear();
      if (!pending_.ends.empty()) {
        queued_.emplace_back();
        std::swap(queued_.back(), pending_);
      }
      waitingCount_ = queued_.size();
    }
    gatherWake_.notify_all();
  }

  // Appends the gathered batches at the queue's front; with `all`, waits
  // for every batch handed over.
  void collectGathered(bool all) {
    std::unique_lock<std::mutex> lock(gatherMutex_);
    for (;;) {
      if (gatherFailed_) {
        throw std::bad_alloc();
      }
      if (gatheredCount_ == 0) {
        if (!all || queued_.empty()) {
          return;
        }
        gatherWake_.wait(lock);
        continue;
      }
      GatherBatch batch;
      std::swap(batch, queued_.front());
      queued_.pop_front();
      --gatheredCount_;
      waitingCount_ = queued_.size();
      gatherWake_.notify_all();  // room for the gatherer to go on
      lock.unlock();
      appendGathered(batch);
      lock.lock();
    }
  }

  // The gatherer's thread: gathers the queued batches in order.
  void serveGathers() {
    std::unique_lock<std::mutex> lock(gatherMutex_);
    for (;;) {
      gatherWake_.wait(lock, [this] {
        return stopGathers_ || (queued_.size() > gatheredCount_ &&
                                gatheredCount_ < kGatheredAhead);
      });
      if (stopGathers_) {
        return;
      }
      // Batches are only ever added at the back or taken from the front
      // once gathered, so this one stays where it is.
      GatherBatch& batch = queued_[gatheredCount_];
      lock.unlock();
      bool failed = false;
      try {
        gatherInto(scores_, batch, pool_,
                   gatherWorkers(threads_ - 1, batch.ends.size()));
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      lock.lock();
      gatherFailed_ = gatherFailed_ || failed;
      ++gatheredCount_;
      gatherWake_.notify_all();
      if (failed) {
        return;
      }
    }
  }

  void stopGathers() {
    if (!gatherer_.joinable()) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(gatherMutex_);
      stopGathers_ = true;
    }
    gatherWake_.notify_all();
    gatherer_.join();
  }

  std::size_t gatherWorkers(std::size_t most, std::size_t users) const {
    users = std::max<std::size_t>(users, 1);
    std::size_t per = tuning_.usersPerGatherer;
    return std::max<std::size_t>(1, std::min(most, (users + per - 1) / per));
  }

  void appendGathered(GatherBatch& batch) {
    for (std::size_t w = 0; w < batch.out.size(); ++w) {
      showScoresWritten(rt_, batch.out[w].size());
      newScores_.flushWith(rt_, batch.out[w]);
      rt_.counts.scoreLinesCarried += batch.lines[w];
    }
    batch.clear();
  }

  const FastLoopTuning tuning_;

  Runtime& rt_;
  RecordLoopChoice& choice_;
  TaskPool pool_;
  SyncBeside syncs_;
  WriterBeside writer_;
  UserWindow users_;
  FieldsAhead ahead_;
  GatherBatch pending_;
  /// Full batches of waiting users, in order, while the index is sorted.
  std::deque<GatherBatch> parked_;
  TaskThread gatherer_;
  std::mutex gatherMutex_;
  std::condition_variable gatherWake_;
  /// Batches handed to the gatherer; the first `gatheredCount_` are done.
  std::deque<GatherBatch> queued_;
  std::size_t gatheredCount_ = 0;
  /// Batches gathered and not yet taken, at most: their lines wait in
  /// memory.
  static constexpr std::size_t kGatheredAhead = 2;
  /// The queue's length, read without the lock between users.
  std::atomic<std::size_t> waitingCount_{0};
  bool gatherFailed_ = false;
  bool stopGathers_ = false;
  std::size_t threads_;
  OutBlock newUsers_{kNewUserChannel, 0, syncs_, writer_, {}, {}};
  OutBlock newScores_{kNewScoreChannel, 1, syncs_, writer_, {}, {}};
  ScoreSource scores_;
  ScoreReading reading_{scores_, pool_, threads_, tuning_.scoreBytesPerIndexer};
  /// Where the score lines go instead of an index when it does not fit.
  std::unique_ptr<JoinedScores> join_;
  bool scoresOpen_ = false;
  /// The read that ends the score file failed; the channel keeps why.
  bool scoreReadFailed_ = false;
  DateCache dates_;
  std::int64_t midnight_ = 0;
  /// The record read field by field, when one is too long for the window.
  UserRecord longUser_;
  std::array<std::string, kUserFields> fieldScratch_;
  std::string valueScratch_;
};

}  // namespace

bool fastRecordLoopFits(const Runtime& rt, const RecordLoopChoice& choice) {
  if (!choice.fastAllowed) {
    return false;
  }
  if (testModeAsked(rt)) {
    return false;
  }
  return textFits(rt.text, kWorstTextUse);
}

void runFastRecordLoop(Runtime& rt, RecordLoopChoice& choice) {
  choice.fastRan = true;
  tuneAllocatorForLargeBlocks();
  const FastLoopTuning& tuning = choice.tuning;
  std::size_t threads =
      tuning.threads != 0 ? tuning.threads : rt.platform.cores;
  auto loop = std::make_unique<FastLoop>(
      rt, choice, std::min<std::size_t>(threads, 64), tuning);
  loop->run();
}
