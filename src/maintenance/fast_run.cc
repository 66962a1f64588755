#include "maintenance/fast_run.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/archive/run_record.h"
#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/common/memory_budget.h"
#include "maintenance/common/statements.h"
#include "maintenance/output/out_block.h"
#include "maintenance/output/write_beside.h"
#include "maintenance/scores/carried_scores.h"
#include "maintenance/test_pause.h"
#include "maintenance/user_policy.h"
#include "maintenance/users/age_test.h"
#include "maintenance/users/date_cache.h"
#include "maintenance/users/field_scan.h"
#include "maintenance/users/fields_ahead.h"
#include "maintenance/users/user_record.h"
#include "maintenance/users/user_window.h"
#include "platform/large_memory.h"
#include "platform/tasks.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/file_errors.h"
#include "services/files/line_write.h"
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

class FastLoop {
 public:
  /// On `threads` threads in all: the run's own and a pool that every
  /// stage shares, as `tuning` cuts the work.
  FastLoop(Runtime& rt, RecordLoopChoice& choice, std::size_t threads,
           const FastLoopTuning& tuning)
      : tuning_(tuning),
        rt_(rt),
        choice_(choice),
        pool_(threads - 1),
        syncs_(rt, pool_),
        writer_(rt, pool_, syncs_, threads > 1),
        users_(rt),
        ahead_(pool_),
        threads_(threads) {
    newUsers_.bytes.reserve(kOutBlock + 4096);
    newUsers_.spare.reserve(kOutBlock + 4096);
  }

  void run() {
    try {
      loop();
      printHeldLines(rt_);
      progressPhase(rt_, ProgressPhase::scores);
    } catch (...) {
      printHeldLines(rt_);
      choice_.scoresJoined = scores_.joined();
      // Whatever was written before the failure reaches the files, as each
      // line reached its channel before.
      scores_.finishAfterFailure();
      flushOpen(newUsers_);
      flushOpen(newScores_);
      throw;
    }
    choice_.scoresJoined = scores_.joined();
    scores_.finish();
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
        scores_.addUser(key);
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
      appendUserField(newUsers_.bytes, value, false, valueScratch_);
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
                     tuning_.shortestReadAheadLog2);
  }

  void writeUser(const std::array<ScannedField, kUserFields>& fields,
                 std::string_view raw) {
    bool verbatim = true;
    for (const ScannedField& f : fields) {
      verbatim = verbatim && userFieldAsRead(f.verbatim, f.ended);
    }
    if (verbatim) {
      newUsers_.append(raw);
      return;
    }
    for (const ScannedField& f : fields) {
      appendUserField(newUsers_.bytes, f.value, f.bare, valueScratch_);
    }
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

  CarriedScoresSetup scoresSetup() const {
    CarriedScoresSetup setup;
    setup.budget = budget();
    setup.threads = threads_;
    setup.tuning = tuning_;
    return setup;
  }

  const FastLoopTuning tuning_;

  Runtime& rt_;
  RecordLoopChoice& choice_;
  TaskPool pool_;
  SyncBeside syncs_;
  WriterBeside writer_;
  UserWindow users_;
  FieldsAhead ahead_;
  std::size_t threads_;
  OutBlock newUsers_{kNewUserChannel, 0, syncs_, writer_, {}, {}};
  OutBlock newScores_{kNewScoreChannel, 1, syncs_, writer_, {}, {}};
  CarriedScores scores_{rt_, pool_, scoresSetup(), newScores_};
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
