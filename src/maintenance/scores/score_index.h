// The fast loop's index of the live score file held in memory: its lines
// read in stretches side by side, as the carry-over's two-field reads would
// read them, and sorted by the hash of their upper-cased key, stable, so
// that each key's lines stay in file order.
#ifndef VELMORA_MAINTENANCE_SCORES_SCORE_INDEX_H_
#define VELMORA_MAINTENANCE_SCORES_SCORE_INDEX_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/large_memory.h"
#include "platform/tasks.h"
#include "services/files/channel_bulk.h"
#include "services/runtime/failure.h"
#include "services/text/byte_hash.h"

// The hash a score line's upper-cased key is indexed by.
inline std::uint32_t keyHash(std::string_view upperKey) {
  return static_cast<std::uint32_t>(hashBytes(upperKey) >> 32);
}

// A score line in the index: the hash of its upper-cased key, and where
// the line starts. Packed on 4 bytes: beyond 4 GiB an entry takes 12 bytes,
// not 16, and the index is most of the run's own memory.
template <class Offset>
struct __attribute__((packed, aligned(4))) LineEntry {
  /// In `start`: the line is plain, its key and value each exactly their
  /// bytes, the key ended by a comma and the value by CR LF, so that its
  /// bytes are what is written.
  static constexpr Offset kPlain = Offset{1} << (sizeof(Offset) * 8 - 1);

  std::uint32_t hash;
  Offset start;
};

// The score lines ordered by the hash of their key, the lines of each hash
// in file order, and where the hashes of each run of top bits begin.
template <class Offset>
struct ScoreIndex {
  LargeVector<LineEntry<Offset>> lines;
  /// By the top `bits` of a hash: the first line whose hash has them or
  /// more; one more entry holds the number of lines.
  LargeVector<Offset> directory;
  int bits = 8;
};

// The live score file read once: its bytes, and its lines indexed by key.
struct ScoreSource {
  /// What is indexed: the file's bytes before its end marker, in `file`.
  std::string_view bytes;
  WholeFile file;
  ScoreIndex<std::uint32_t> narrow;
  ScoreIndex<std::uint64_t> wide;  ///< for files beyond 4 GiB
  bool isWide = false;
  /// What ends every reading of the file after its last whole line; 0 when
  /// the file reads to its end.
  FailureCode failure = 0;
  /// The bytes changed while they were indexed: the index is not the
  /// file's. Set by the sort, which may run beside.
  std::atomic<bool> changed{false};
};

// Runs of the index by the top bits of the hash: the lines are first put
// in the run of their hash, then each run is sorted by the rest.
constexpr std::size_t kIndexRuns = 256;

// One stretch of the score file, read by one thread from where a line is
// taken to begin. The order of reading decides afterwards whether a line
// really begins there.
template <class Offset>
struct IndexStretch {
  std::size_t begin = 0;
  std::size_t end = 0;      ///< where the next stretch begins
  std::size_t stopped = 0;  ///< where the reading of its last line ended
  FailureCode failure = 0;  ///< the read that failed, 0 if none
  /// How many of its lines fall in each run of the index.
  std::array<std::size_t, kIndexRuns> counts{};
  /// Its lines in file order, where they are kept from the first reading.
  /// Room reserved and never touched costs nothing.
  LargeVector<LineEntry<Offset>> lines;
};

// Reads the score file in stretches, one thread each, and sorts its lines
// by the hash of their key, stable, so that each key's lines stay in file
// order. The reading says whether and where the file fails, and counts the
// lines of each stretch by run; the sort may follow on a thread of its own
// while the users go on. A large file's lines are not kept by the reading:
// the sort reads each stretch again and puts each line straight into its
// place, so that they are held once, never also in a second array of
// their size.
template <class Offset>
class ScoreIndexing {
 public:
  /// A file of `readTwiceFrom` bytes or more is read twice.
  ScoreIndexing(std::string_view data, TaskPool& pool, std::size_t threads,
                std::size_t readTwiceFrom, ScoreIndex<Offset>& index)
      : data_(data),
        pool_(pool),
        threads_(threads),
        readTwice_(data.size() >= readTwiceFrom),
        index_(index) {}

  /// The lines of the file; returns what fails its reading, 0 if nothing.
  FailureCode readLines();

  /// REQUIRES: readLines() done. First by the top 8 bits of the hash, each
  /// stretch into its places; then each of those 256 runs by the rest.
  /// Returns false when the second reading did not find the lines the first
  /// found (the bytes changed meanwhile): the index is then not the file's.
  bool sortLines();

 private:
  std::string_view data_;
  TaskPool& pool_;
  std::size_t threads_;
  bool readTwice_;
  ScoreIndex<Offset>& index_;
  std::vector<IndexStretch<Offset>> stretches_;
};

// Instantiated in score_index.cc for these two offsets only.
extern template class ScoreIndexing<std::uint32_t>;
extern template class ScoreIndexing<std::uint64_t>;

static_assert(sizeof(LineEntry<std::uint32_t>) == 8);
static_assert(sizeof(LineEntry<std::uint64_t>) == 12);

#endif  // VELMORA_MAINTENANCE_SCORES_SCORE_INDEX_H_
