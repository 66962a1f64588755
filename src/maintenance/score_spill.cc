/*
 * Weighs a score file against a memory budget and feeds its lines to a join. The reading keeps one
 * window of the channel in memory, scans a key and then a value from it, and slides or grows the
 * window when a field runs up to its end. Lines reach the join in file order, and the result tells
 * what ended the reading. An adapter runs the join's tasks on a thread pool and brings a failure
 * back to the caller.
 */
#include "maintenance/score_spill.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "maintenance/field_scan.h"
#include "maintenance/memory_budget.h"
#include "maintenance/user_record.h"
#include "maintenance/user_window.h"
#include "platform/large_memory.h"
#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/runtime/runtime.h"

namespace {

// The score file is read for the join in windows of this size, larger
// only while a line does not fit in one.
constexpr std::size_t kScoreWindow = std::size_t{1} << 20;

}  // namespace

bool scoresSpill(std::uint64_t budget, std::uint64_t scoreBytes) {
  if (budget == 0) {
    return false;
  }
  // The halving comes first, so an odd size rounds down: 5 bytes count as 5 + 2 * 3 = 11, plus the
  // fixed part. A need equal to the budget still fits.
  std::uint64_t need = scoreBytes + scoreBytes / 2 * 3 + kRecordLoopFixedMemory;
  return need > budget;
}

ScoreLinesFed feedScoreLines(Runtime& rt, int channel, ScoreJoin& join) {
  LargeBuffer data;
  std::size_t at = 0;
  bool complete = false;
  bool failed = false;
  // Drops the bytes before `at` and reads on, the window growing while a
  // line does not fit in it.
  auto more = [&] {
    std::size_t kept = data.size() - at;
    if (kept > 0 && at > 0) {
      std::memmove(data.data(), data.data() + at, kept);
    }
    data.resize(kept);
    at = 0;
    // Twice the kept bytes leaves room to read even when an unfinished line fills the window: 1
    // MiB kept asks for 2 MiB.
    data.reserve(std::max(kScoreWindow, 2 * kept));
    std::size_t got = kept;
    while (got < data.capacity()) {
      BulkRead read = readChannelBlock(rt, channel, data.data() + got,
                                       data.capacity() - got);
      if (read.failed) {
        failed = true;
        complete = true;
        break;
      }
      if (read.bytes == 0) {
        complete = true;
        break;
      }
      got += read.bytes;
    }
    data.resize(got);
    if (cutAtMarker(data, kept)) {
      complete = true;
      failed = false;  // never reached
    }
  };
  more();
  ScannedField key;
  ScannedField value;
  std::string keyScratch;
  std::string valueScratch;
  std::string quoted;
  std::string line;
  FailureCode failure = 0;
  bool first = true;
  for (;;) {
    std::string_view view(data.data(), data.size());
    // The first turn skips the end checks, so an empty file still goes to scanField, and a key not
    // found there gives 62.
    if (!first) {
      if (at >= view.size() && !complete) {
        more();
        continue;
      }
      if (at >= view.size()) {
        break;
      }
    }
    bool touched = false;
    bool hasKey = scanField(view, at, &key, &keyScratch, &touched);
    // More data can only lengthen a field.
    if (hasKey && key.collected > kMaxFieldLength) {
      failure = 5;
      break;
    }
    // The field may go on in unread bytes, so the pair is scanned again from `at`; more() moves
    // the bytes the scanned fields may point to.
    if (touched && !complete) {
      more();
      continue;
    }
    if (!hasKey) {
      failure = 62;
      break;
    }
    bool hasValue = scanField(view, key.next, &value, &valueScratch, &touched);
    if (hasValue && value.collected > kMaxFieldLength) {
      failure = 5;
      break;
    }
    if (touched && !complete) {
      more();
      continue;
    }
    if (!hasValue) {
      failure = 62;
      break;
    }
    first = false;
    // This line is passed straight from the window, which a later more() overwrites, so addLine
    // must be done with the views when it returns.
    if (key.verbatim && key.ended == ',' && value.verbatim &&
        value.ended == '\r') {
      join.addLine(key.value, view.substr(at, value.next - at));
    } else {
      line.assign(writtenValue(key.value, key.bare, quoted));
      line += ',';
      line.append(writtenValue(value.value, value.bare, quoted));
      line.append("\r\n");
      join.addLine(key.value, line);
    }
    at = value.next;
  }
  // An over-long field strikes before the reading gets that far.
  if (failed && failure != 5) {
    return {75, true};
  }
  return {failure, false};
}

ScoreJoinTasks scoreJoinTasksOn(TaskPool& pool) {
  return
      [&pool](std::size_t count, const std::function<void(std::size_t)>& task) {
        std::mutex lock;
        bool failed = false;
        Failure first{0};
        // A Failure is caught inside its task, so it does not stop the others; the first one
        // caught is rethrown after run() returns.
        pool.run(count, [&](std::size_t i) {
          try {
            task(i);
          } catch (const Failure& failure) {
            std::lock_guard<std::mutex> hold(lock);
            if (!failed) {
              failed = true;
              first = failure;
            }
          }
        });
        if (failed) {
          throw first;
        }
      };
}
