/*
 * Takes score lines and carried users one at a time and stores each with the hash of its
 * upper-cased key, in memory arenas until a record would pass the budget, from then on in spill
 * partitions. The switch happens once, in the add that finds no room or at a size hint, and moves
 * the held records out before the new one, so each partition keeps the order of the adds. Once
 * partitioned, lines may also come from stretches filled on separate threads, each with its own
 * writers and key buffer. Finishing passes the gathered state on with one of two sinks.
 */
#include "maintenance/scores/score_join.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/scores/join_arena.h"
#include "maintenance/scores/join_records.h"
#include "maintenance/scores/join_state.h"
#include "services/files/spill_store.h"
#include "services/text/text.h"

namespace {

using namespace join_records;

}  // namespace

namespace join_records {

// Closes this side's open writer before taking the other's lines, since file order depends on it:
// with A in linesBefore, B in the writer and C in `other`, the stream becomes A, B, C, and lines
// written later follow C when `finish` appends the writer again. Users are left alone, as
// stretches add only lines.
void Partitioning::appendLines(Partitioning& other) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    appendStream(linesBefore[i], lines[i].finish());
    appendStream(linesBefore[i], other.lines[i].finish());
    lineCounts[i] += other.lineCounts[i];
  }
}

void Partitioning::drop(SpillStore& store) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SpillStream written = lines[i].finish();
    store.release(written);
    store.release(linesBefore[i]);
  }
}

std::vector<Part> Partitioning::finish() {
  std::vector<Part> parts(lines.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].lines = std::move(linesBefore[i]);
    // What the writer holds came after the last appended stretch, so it goes behind linesBefore.
    appendStream(parts[i].lines, lines[i].finish());
    parts[i].users = users[i].finish();
    parts[i].lineCount = lineCounts[i];
  }
  return parts;
}

std::size_t Partitioning::held() const {
  std::size_t held = 0;
  for (const SpillWriter& writer : lines) {
    held += writer.held();
  }
  for (const SpillWriter& writer : users) {
    held += writer.held();
  }
  return held;
}

}  // namespace join_records

// What the workers hold together, each as it last said.
void ScoreJoinState::note(Worker& worker, std::uint64_t held) {
  // The lock covers the sum and its report, so totals from two workers cannot pass each other.
  // With workers at 100 and 50, the first now saying 70, the total noted is 120.
  std::lock_guard<std::mutex> lock(workersLock);
  worker.held = held;
  std::uint64_t all = 0;
  for (const std::unique_ptr<Worker>& each : workers) {
    all += each->held;
  }
  note(all);
}

// Whether a record of `size` more bytes (and a line more when `line`)
// still lets the whole join be done in memory: the records, the index of
// the lines, and the block of a writer.
bool ScoreJoinState::roomFor(std::size_t size, bool line) const {
  // Only the arena that takes the record grows; the other counts as it stands. A total exactly
  // equal to the budget still fits.
  std::size_t linesHeld = line ? lines.heldAfter(size) : lines.held();
  std::size_t usersHeld = line ? users.held() : users.heldAfter(size);
  return linesHeld + usersHeld + kIndexPerLine * (lineCount + line) +
             tuning.blockSize <=
         tuning.memory;
}

void ScoreJoinState::addLineRecord(std::uint64_t hash, std::string_view key,
                                   std::string_view line) {
  char header[kLineHeader];
  std::size_t kept = putLineHeader(header, hash, key, line);
  std::size_t size = kLineHeader + kept + line.size();
  // After a spill the record falls through to the partition branch below, behind everything that
  // was held.
  if (!partitioning && !roomFor(size, true)) {
    spill();
  }
  if (partitioning) {
    // Users are placed by the same call, so the lines and users of one key meet under the same
    // partition number.
    std::size_t p = partitionOf(hash, 0, tuning.fanOut);
    SpillWriter& writer = partitioning->lines[p];
    char lengths[kMostSpilledLengths];
    writer.append({lengths, putSpilledLengths(lengths, header + kLineHash)});
    writer.append(key.substr(0, kept));
    writer.append(line);
    ++partitioning->lineCounts[p];
    return;
  }
  char* at = lines.take(size);
  std::memcpy(at, header, kLineHeader);
  std::memcpy(at + kLineHeader, key.data(), kept);
  std::memcpy(at + kLineHeader + kept, line.data(), line.size());
  ++lineCount;
}

// The header is the hash at 0, the user's number at 8 and the key's length in 32 bits at 16;
// `spill` reads these offsets back, so both must change together.
void ScoreJoinState::addUserRecord(std::uint64_t hash, std::uint64_t user,
                                   std::string_view key) {
  char header[kUserHeader];
  put(header, hash);
  put(header + 8, user);
  put(header + 16, static_cast<std::uint32_t>(key.size()));
  std::size_t size = kUserHeader + key.size();
  if (!partitioning && !roomFor(size, false)) {
    spill();
  }
  if (partitioning) {
    SpillWriter& writer =
        partitioning->users[partitionOf(hash, 0, tuning.fanOut)];
    writer.append({header, kUserHeader});
    writer.append(key);
    return;
  }
  char* at = users.take(size);
  std::memcpy(at, header, kUserHeader);
  std::memcpy(at + kUserHeader, key.data(), key.size());
}

// From here on everything goes to the partitions, what is held first;
// each chunk of it is freed as soon as it is moved, so that the writers'
// blocks take the room it leaves.
void ScoreJoinState::spill() {
  report.spilled = true;
  // Must come before the drains: the add methods they call then write to partitions instead of
  // filling the arenas or spilling again.
  partitioning.emplace(store, tuning.fanOut);
  auto noteHeld = [this] {
    note(lines.held() + users.held() + partitioning->held());
  };
  // A buffer of its own, because the add that caused the spill still views its key in the state's
  // `upper`.
  std::string key;
  lines.drain(lineRecordSize, [&](const char* record) {
    addLineRecord(load<std::uint64_t>(record), lineKey(record, key),
                  lineBytes(record));
    noteHeld();
  });
  users.drain(userRecordSize, [&](const char* record) {
    addUserRecord(load<std::uint64_t>(record), load<std::uint64_t>(record + 8),
                  {record + kUserHeader, load<std::uint32_t>(record + 16)});
    noteHeld();
  });
  // Counts only lines held in memory; partitions keep their own counts.
  lineCount = 0;
}

ScoreJoin::ScoreJoin(SpillFiles& files, const ScoreJoinTuning& tuning,
                     ScoreJoinTasks tasks)
    : state_(
          std::make_unique<ScoreJoinState>(files, tuning, std::move(tasks))) {}

// Defined here, where ScoreJoinState is complete, as the header only declares it.
ScoreJoin::~ScoreJoin() = default;

void ScoreJoin::expectLineBytes(std::uint64_t bytes) {
  // A line's record holds its key twice and a header of 16 bytes, and the
  // index 16 more: for lines of 15 bytes or so, nearly four times the file.
  if (!state_->partitioning && bytes > state_->tuning.memory / 4) {
    state_->spill();
  }
}

void ScoreJoin::addLine(std::string_view key, std::string_view line) {
  upperCaseInto(state_->upper, key);
  state_->addLineRecord(hashBytes(state_->upper), state_->upper, line);
}

bool ScoreJoin::partitioned() const {
  return state_->partitioning.has_value();
}

void ScoreJoin::openStretches(std::size_t count) {
  ScoreJoinState& state = *state_;
  state.stretches.clear();
  for (std::size_t i = 0; i < count; ++i) {
    state.stretches.push_back(
        std::make_unique<JoinStretch>(state.store, state.tuning.fanOut, i));
  }
}

// Touches only this stretch's writers, counts and key buffer, so different stretches need no lock,
// but one stretch must stay on one thread.
void ScoreJoin::addLineOf(std::size_t stretch, std::string_view key,
                          std::string_view line) {
  JoinStretch& own = *state_->stretches[stretch];
  upperCaseInto(own.upper, key);
  std::uint64_t hash = hashBytes(own.upper);
  char header[kLineHeader];
  std::size_t kept = putLineHeader(header, hash, own.upper, line);
  std::size_t p = partitionOf(hash, 0, state_->tuning.fanOut);
  SpillWriter& writer = own.lines.lines[p];
  char lengths[kMostSpilledLengths];
  writer.append({lengths, putSpilledLengths(lengths, header + kLineHash)});
  writer.append(std::string_view(own.upper).substr(0, kept));
  writer.append(line);
  ++own.lines.lineCounts[p];
}

void ScoreJoin::closeStretches(std::size_t kept) {
  ScoreJoinState& state = *state_;
  // Measured before the loop below finishes the writers, while the buffers of all stretches are
  // still held together.
  std::uint64_t held = state.partitioning->held();
  for (const std::unique_ptr<JoinStretch>& stretch : state.stretches) {
    held += stretch->lines.held() + stretch->upper.capacity();
  }
  state.note(held);
  for (std::size_t i = 0; i < state.stretches.size(); ++i) {
    if (i < kept) {
      state.partitioning->appendLines(state.stretches[i]->lines);
    } else {
      state.stretches[i]->lines.drop(state.store);
    }
  }
  state.stretches.clear();
}

void ScoreJoin::addUser(std::string_view key) {
  upperCaseInto(state_->upper, key);
  // Numbers follow the order of the calls whichever partition the user lands in, and a repeated
  // key gets a new number each time.
  state_->addUserRecord(hashBytes(state_->upper), state_->nextUser++,
                        state_->upper);
}

void ScoreJoin::finish(const ScoreLineSink& sink) {
  state_->finish(&sink, nullptr);
}

void ScoreJoin::finishInBulk(const ScoreBytesSink& sink) {
  state_->finish(nullptr, &sink);
}

ScoreJoinReport ScoreJoin::report() const {
  ScoreJoinReport report = state_->report;
  report.diskPeak = state_->store.peakBytes();
  report.bytesSpilled = state_->store.bytesWritten();
  report.bytesReadBack = state_->store.bytesRead();
  report.diskInUse = state_->store.bytesInUse();
  return report;
}
