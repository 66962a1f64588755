#include "maintenance/scores/score_reading.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "services/files/channel_bulk.h"
#include "services/files/channels.h"
#include "services/runtime/failure_codes.h"

ScoreReading::ScoreReading(ScoreSource& scores, TaskPool& pool,
                           std::size_t threads, std::size_t bytesPerIndexer,
                           std::size_t readTwiceFrom)
    : scores_(scores),
      pool_(pool),
      threads_(threads),
      bytesPerIndexer_(bytesPerIndexer),
      readTwiceFrom_(readTwiceFrom) {}

ScoreReading::~ScoreReading() {
  sorter_ = TaskThread();  // the sort ends before what it uses goes
}

ScoreLinesFed ScoreReading::read(Runtime& rt, int channel) {
  WholeRead read =
      viewWholeChannel(rt, channel, pool_, threads_, &scores_.file);
  std::string_view bytes = scores_.file.bytes();
  std::size_t marker = read.marker;
  if (marker == std::string_view::npos && read.searched < bytes.size()) {
    marker = bytes.find(kEndMarker, read.searched);
  }
  bool cut = marker != std::string_view::npos;
  scores_.bytes = bytes.substr(0, cut ? marker : bytes.size());
  bool failed = read.failed && !cut;  // the data may end before that read
  index();
  // An over-long field strikes before the reading gets that far.
  if (failed && scores_.failure != kIllegalFunctionCall) {
    // The read failed where the file gave no more: the lines before it
    // are whole, and the read after them fails.
    scores_.failure = kPathFileAccessError;  // raised as that read's failure
    return {75, true};
  }
  return {scores_.failure, false};
}

void ScoreReading::index() {
  std::size_t threads = threads_;
  if (bytesPerIndexer_ != 0) {
    threads = std::clamp<std::size_t>(scores_.bytes.size() / bytesPerIndexer_,
                                      1, threads);
  }
  std::string_view data = scores_.bytes;
  if (data.size() > 0xFFFFFFFFu) {
    scores_.isWide = true;
    ScoreIndexing<std::uint64_t> wide(data, pool_, threads, readTwiceFrom_,
                                      scores_.wide);
    scores_.failure = wide.readLines();
    scores_.changed = !wide.sortLines();
    return;
  }
  indexing_ = std::make_unique<ScoreIndexing<std::uint32_t>>(
      data, pool_, threads, readTwiceFrom_, scores_.narrow);
  scores_.failure = indexing_->readLines();
  if (threads == 1 || scores_.failure != 0) {
    scores_.changed = !indexing_->sortLines();
    return;
  }
  // Nothing needs the sorted lines before the first gathering: the sort
  // is a part for the pool, and its own parts go to the pool again.
  sorted_ = false;
  sorter_ = pool_.start(1, [this](std::size_t) {
    struct Sorted {
      std::atomic<bool>& sorted;
      ~Sorted() { sorted = true; }
    } sorted{sorted_};
    scores_.changed = !indexing_->sortLines();
  });
}

void ScoreReading::waitForIndex() {
  if (sorter_.joinable()) {
    sorter_.join();  // raises what ended the sort
  }
  indexing_.reset();
}

void ScoreReading::giveUp() {
  sorter_ = TaskThread();  // waits for the sort, dropping what ended it
  indexing_.reset();
  sorted_ = true;
  scores_.bytes = {};
  scores_.file.clear();
  scores_.narrow = ScoreIndex<std::uint32_t>();
  scores_.wide = ScoreIndex<std::uint64_t>();
  scores_.isWide = false;
  scores_.failure = 0;
  scores_.changed = false;
}
