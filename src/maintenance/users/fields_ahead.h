// The fast loop's read-ahead of the user file's fields: a region of the
// window read on the pool's workers, a stretch each, while the run goes
// through the region before, so that whole records come ready.
#ifndef VELMORA_MAINTENANCE_USERS_FIELDS_AHEAD_H_
#define VELMORA_MAINTENANCE_USERS_FIELDS_AHEAD_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/users/field_scan.h"
#include "platform/tasks.h"

// The user file's fields in view read ahead on the pool's workers, a stretch
// each, one region of the window while the run goes through the one before.
// A stretch starts after a line end and may begin inside a record or a
// quoted value; a field it read counts only where the reading in order
// comes to the same start, and then it is what that reading would give.
// Where each stretch's records begin is handed on from stretch to stretch,
// so that whole records come ready: their three fields the run looks at and
// the bytes they are written back as. The pool's threads stay for the whole
// run: a region is read in a few milliseconds, less than starting them
// would cost.
class FieldsAhead {
 public:
  /// A record read ahead whose 15 fields are all slices of the data within
  /// the length limit.
  struct Record {
    std::uint32_t from;  ///< where it starts
    std::uint32_t next;  ///< where it ends
    std::uint32_t name;  ///< field 1
    std::uint32_t nameSize;
    std::uint32_t key;  ///< field 2
    std::uint32_t keySize;
    std::uint32_t date;  ///< field 6
    std::uint32_t dateSize;
    /// Where its bytes as written back stand among those of its stretch;
    /// kRaw when they are its own bytes.
    std::uint32_t written;
    std::uint32_t writtenSize;
  };
  static constexpr std::uint32_t kRaw = ~std::uint32_t{0};

  /// Bytes read ahead at once: each field read ahead costs 28 bytes.
  static constexpr std::size_t kRegion = kReadAheadRegion;

  /// Reads on the workers of `pool`, the run's own.
  explicit FieldsAhead(TaskPool& pool) : pool_(pool) {}
  FieldsAhead(const FieldsAhead&) = delete;
  FieldsAhead& operator=(const FieldsAhead&) = delete;

  /// Makes the fields of the region from `from` in `data` (a record's
  /// start) readable, from the region read beside when it holds `from`, and
  /// starts on the region after it. The readers are `threads` less the
  /// run's own, on stretches of at least `2^shortest` bytes; where that is
  /// too little for one, nothing is read ahead. Raises what a reader
  /// raised, and then holds no region.
  void readAhead(std::string_view data, std::size_t from, std::size_t threads,
                 int shortest);

  /// Waits for the region read beside and forgets every region: before the
  /// bytes in view move. Raises what its readers raised.
  void forget();

  /// Where the fields read ahead end.
  std::size_t end() const { return current_ == nullptr ? 0 : current_->end(); }

  /// The field that starts at `from`, when it was read ahead; `from` only
  /// grows between calls.
  bool take(std::size_t from, ScannedField* field);

  /// The record that starts at `from`, when it was read ahead whole; `from`
  /// only grows between calls.
  const Record* takeRecord(std::size_t from);

  /// REQUIRES: `r` came from the last takeRecord(). Its bytes as written.
  std::string_view bytesOf(const Record& r) const;

 private:
  struct Ahead {
    std::uint32_t from;
    std::uint32_t next;
    std::uint32_t value;
    std::uint32_t size;
    std::uint32_t collected;
    bool bare;
    bool verbatim;
    char ended;
    bool gathered;  ///< its value is in no slice of the data: read again
  };

  static constexpr std::uint64_t kWaiting = ~std::uint64_t{0};
  static constexpr std::uint64_t kLost = kWaiting - 1;

  struct Region {
    std::string_view data;
    std::size_t from = 0;
    std::size_t size = 0;
    /// The region just before, whose last stretch hands on to this one's
    /// first; none when the first starts at a record.
    const Region* before = nullptr;
    std::vector<std::vector<Ahead>> stretches;
    std::vector<std::vector<Record>> records;
    std::vector<std::string> written;  ///< by stretch: records written anew
    /// By stretch: where the next stretch's first record begins (its offset
    /// above 8 bits, and the field of its record below), or kLost.
    std::unique_ptr<std::atomic<std::uint64_t>[]> handedOn;
    std::size_t handedOnSize = 0;

    std::size_t end() const { return from + size; }
  };

  // A place in a region's stretches of entries, which only moves on.
  template <class Entry>
  struct Cursor {
    std::size_t stretch = 0;
    std::size_t index = 0;

    /// The entry that starts at `from`, or null; `from` only grows.
    const Entry* seek(const std::vector<std::vector<Entry>>& stretches,
                      std::size_t from);
  };

  void resetCursors();
  // False when the region is too short, or there is no reader, for one
  // stretch.
  bool setUp(Region& region, std::string_view data, std::size_t from,
             const Region* before, std::size_t threads, int shortest);
  void readRegion(Region& region);
  void readStretch(Region& region, std::size_t i);
  static bool startsAtRecord(const Region& region, std::size_t i);
  void readFields(const Region& region, std::size_t i, std::vector<Ahead>& out);
  void buildRecords(Region& region, std::size_t i,
                    const std::vector<Ahead>& fields, std::vector<Record>& out,
                    std::string& written);
  static std::size_t meetFields(const Region& region,
                                const std::vector<Ahead>& fields,
                                std::size_t from, std::size_t* index);
  static void handOn(Region& region, std::size_t i,
                     const std::vector<Ahead>& fields, std::size_t index);
  static std::uint64_t waitFor(const Region& region, std::size_t i);
  static void handOnValue(Region& region, std::size_t i, std::uint64_t value);

  TaskPool& pool_;
  std::array<Region, 2> regions_;
  Region* current_ = nullptr;  ///< the region being read in order
  Region* pending_ = nullptr;  ///< the region being read beside
  Cursor<Ahead> fields_;
  Cursor<Record> records_;
  /// Reads the pending region; after the regions, which it reads, so that
  /// it ends first.
  TaskThread beside_;
};

#endif  // VELMORA_MAINTENANCE_USERS_FIELDS_AHEAD_H_
