// The fast loop's read-ahead of the user file's fields: a region of the
// window read on other threads, a stretch each, while the run goes through
// the region before, so that whole records come ready.
#ifndef VELMORA_MAINTENANCE_USERS_FIELDS_AHEAD_H_
#define VELMORA_MAINTENANCE_USERS_FIELDS_AHEAD_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/common/fast_loop_tuning.h"
#include "maintenance/users/field_scan.h"
#include "maintenance/users/user_record.h"
#include "platform/tasks.h"
#include "services/files/channels.h"

// The user file's fields in view read ahead on other threads, a stretch
// each, one region of the window while the run goes through the one before.
// A stretch starts after a line end and may begin inside a record or a
// quoted value; a field it read counts only where the reading in order
// comes to the same start, and then it is what that reading would give.
// Where each stretch's records begin is handed on from stretch to stretch,
// so that whole records come ready: their three fields the run looks at and
// the bytes they are written back as. The threads stay for the whole run: a
// region is read in a few milliseconds, less than starting them would cost.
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

  FieldsAhead() = default;
  FieldsAhead(const FieldsAhead&) = delete;
  FieldsAhead& operator=(const FieldsAhead&) = delete;

  ~FieldsAhead() {
    try {
      forget();
    } catch (const std::bad_alloc&) {  // NOLINT: nothing is left to read
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    started_.notify_all();
    for (TaskThread& thread : threads_) {
      thread.join();
    }
  }

  /// Makes the fields of the region from `from` in `data` (a record's
  /// start) readable, from the region read beside when it holds `from`, and
  /// starts on the region after it. The readers are `threads` less the
  /// run's own, on stretches of at least `2^shortest` bytes; where that is
  /// too little for one, nothing is read ahead.
  void readAhead(std::string_view data, std::size_t from, std::size_t threads,
                 int shortest) {
    resetCursors();
    current_ = nullptr;
    Region* ready = pending_;
    if (ready != nullptr) {
      waitForJob();
      pending_ = nullptr;
      if (ready->from > from || from >= ready->end()) {
        ready = nullptr;
      }
    }
    if (ready == nullptr) {
      ready = &regions_[0];
      if (!setUp(*ready, data, from, nullptr, threads, shortest)) {
        return;
      }
      launch(*ready);
      waitForJob();
    }
    current_ = ready;
    Region& next = ready == &regions_[0] ? regions_[1] : regions_[0];
    if (ready->end() < data.size() &&
        setUp(next, data, ready->end(), ready, threads, shortest)) {
      launch(next);
      pending_ = &next;
    }
  }

  /// Waits for the region read beside and forgets every region: before the
  /// bytes in view move.
  void forget() {
    resetCursors();
    current_ = nullptr;
    if (pending_ != nullptr) {
      pending_ = nullptr;
      waitForJob();
    }
  }

  /// Where the fields read ahead end.
  std::size_t end() const { return current_ == nullptr ? 0 : current_->end(); }

  /// The field that starts at `from`, when it was read ahead; `from` only
  /// grows between calls.
  bool take(std::size_t from, ScannedField* field) {
    const Ahead* a =
        current_ == nullptr ? nullptr : fields_.seek(current_->stretches, from);
    if (a == nullptr || a->gathered) {
      return false;
    }
    field->value = current_->data.substr(a->value, a->size);
    field->next = a->next;
    field->collected = a->collected;
    field->bare = a->bare;
    field->verbatim = a->verbatim;
    field->ended = a->ended;
    return true;
  }

  /// The record that starts at `from`, when it was read ahead whole; `from`
  /// only grows between calls.
  const Record* takeRecord(std::size_t from) {
    return current_ == nullptr ? nullptr
                               : records_.seek(current_->records, from);
  }

  /// REQUIRES: `r` came from the last takeRecord(). Its bytes as written.
  std::string_view bytesOf(const Record& r) const {
    if (r.written == kRaw) {
      return current_->data.substr(r.from, r.next - r.from);
    }
    return std::string_view(current_->written[records_.stretch])
        .substr(r.written, r.writtenSize);
  }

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
                      std::size_t from) {
      while (stretch < stretches.size()) {
        const std::vector<Entry>& s = stretches[stretch];
        while (index < s.size() && s[index].from < from) {
          ++index;
        }
        if (index == s.size()) {
          ++stretch;
          index = 0;
          continue;
        }
        return s[index].from == from ? &s[index] : nullptr;
      }
      return nullptr;
    }
  };

  void resetCursors() {
    fields_ = {};
    records_ = {};
  }

  // False when the region is too short, or there is no reader, for one
  // stretch.
  bool setUp(Region& region, std::string_view data, std::size_t from,
             const Region* before, std::size_t threads, int shortest) {
    region.data = data;
    region.from = from;
    region.before = before;
    region.size = std::min(data.size() - from, kRegion);
    std::size_t n = std::min(threads - 1, region.size >> shortest);
    while (threads_.size() < n) {
      TaskThread thread;
      if (!thread.start([this, i = threads_.size()] { serve(i); })) {
        n = threads_.size();  // as many stretches as there are readers
        break;
      }
      threads_.push_back(std::move(thread));
    }
    if (n == 0) {
      region.stretches.clear();
      region.records.clear();
      return false;
    }
    region.stretches.resize(n);
    region.records.resize(n);
    region.written.resize(n);
    if (region.handedOnSize < n) {
      region.handedOn = std::make_unique<std::atomic<std::uint64_t>[]>(n);
      region.handedOnSize = n;
    }
    for (std::size_t i = 0; i < n; ++i) {
      region.handedOn[i].store(kWaiting, std::memory_order_relaxed);
    }
    return true;
  }

  void launch(Region& region) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &region;
      working_ = threads_.size();
      ++jobNumber_;
    }
    started_.notify_all();
  }

  void waitForJob() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return working_ == 0; });
    if (outOfMemory_) {
      outOfMemory_ = false;
      current_ = nullptr;
      pending_ = nullptr;
      throw std::bad_alloc();
    }
  }

  void serve(std::size_t i) {
    std::uint64_t seen = 0;
    for (;;) {
      Region* region = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [&] { return stopping_ || jobNumber_ != seen; });
        if (stopping_) {
          return;
        }
        seen = jobNumber_;
        region = job_;
      }
      bool failed = false;
      if (i < region->stretches.size()) {
        try {
          readStretch(*region, i);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      outOfMemory_ = outOfMemory_ || failed;
      if (--working_ == 0) {
        finished_.notify_one();
      }
    }
  }

  void readStretch(Region& region, std::size_t i) {
    try {
      // Filled here and put back after: the stretches' vectors lie side by
      // side, and filling them in place would share their cache lines
      // between the readers.
      std::vector<Ahead> fields;
      std::vector<Record> records;
      std::string written;
      fields.swap(region.stretches[i]);
      records.swap(region.records[i]);
      written.swap(region.written[i]);
      struct PutBack {
        Region& region;
        std::size_t i;
        std::vector<Ahead>& fields;
        std::vector<Record>& records;
        std::string& written;
        ~PutBack() {
          fields.swap(region.stretches[i]);
          records.swap(region.records[i]);
          written.swap(region.written[i]);
        }
      } putBack{region, i, fields, records, written};
      readFields(region, i, fields);
      buildRecords(region, i, fields, records, written);
    } catch (...) {
      // The stretches after this one wait for it.
      if (region.handedOn[i].load(std::memory_order_relaxed) == kWaiting) {
        handOnValue(region, i, kLost);
      }
      throw;
    }
  }

  static bool startsAtRecord(const Region& region, std::size_t i) {
    return i == 0 && region.before == nullptr;
  }

  void readFields(const Region& region, std::size_t i,
                  std::vector<Ahead>& out) {
    out.clear();
    const std::string_view data = region.data;
    const std::size_t n = region.stretches.size();
    std::size_t end = region.from + region.size * (i + 1) / n;
    std::size_t at = region.from + region.size * i / n;
    if (!startsAtRecord(region, i)) {
      // From the byte before: a field may start right where the stretch
      // does.
      const void* lf = std::memchr(data.data() + at - 1, '\n', end - at + 1);
      if (lf == nullptr) {
        return;
      }
      at =
          static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) +
          1;
    }
    std::string scratch;
    ScannedField field;
    auto first = reinterpret_cast<std::uintptr_t>(data.data());
    while (at < end) {
      bool touched = false;
      if (!scanField(data, at, &field, &scratch, &touched) || touched) {
        break;
      }
      auto value = reinterpret_cast<std::uintptr_t>(field.value.data());
      // A value gathered in the scratch is read again in order; it is
      // noted all the same, so that the fields stay end to end.
      bool gathered =
          value < first || value + field.value.size() > first + data.size();
      out.push_back({static_cast<std::uint32_t>(at),
                     static_cast<std::uint32_t>(field.next),
                     gathered ? 0 : static_cast<std::uint32_t>(value - first),
                     static_cast<std::uint32_t>(field.value.size()),
                     static_cast<std::uint32_t>(field.collected), field.bare,
                     field.verbatim, field.ended, gathered});
      at = field.next;
    }
  }

  // The records whose 15 fields all lie in stretch `i`. Where its records
  // begin follows from where the stretch before left off.
  void buildRecords(Region& region, std::size_t i,
                    const std::vector<Ahead>& fields, std::vector<Record>& out,
                    std::string& written) {
    out.clear();
    written.clear();
    std::size_t first = 0;  // the entry a record begins at
    if (startsAtRecord(region, i)) {
      handOn(region, i, fields, fields.size() % kUserFields);
    } else {
      // Where the record left open before continues, and with which field.
      std::uint64_t left =
          i > 0 ? waitFor(region, i - 1)
                : waitFor(*region.before, region.before->stretches.size() - 1);
      std::size_t index = left & 0xFF;
      std::size_t j =
          left == kLost
              ? fields.size()
              : meetFields(region, fields, static_cast<std::size_t>(left >> 8),
                           &index);
      if (j == fields.size()) {
        handOnValue(region, i, kLost);
        return;
      }
      std::size_t need = (kUserFields - index) % kUserFields;
      if (fields.size() - j < need) {
        handOn(region, i, fields, index + (fields.size() - j));
        return;
      }
      first = j + need;
      handOn(region, i, fields, (fields.size() - first) % kUserFields);
    }
    std::string scratch;
    for (; first + kUserFields <= fields.size(); first += kUserFields) {
      const Ahead* a = &fields[first];
      bool whole = true;
      bool raw = true;
      for (std::size_t f = 0; f < kUserFields; ++f) {
        whole = whole && !a[f].gathered && a[f].collected <= kMaxFieldLength;
        raw = raw && a[f].verbatim && a[f].ended == '\r';
      }
      if (!whole) {
        continue;
      }
      Record r{a[0].from,  a[kUserFields - 1].next,
               a[0].value, a[0].size,
               a[1].value, a[1].size,
               a[5].value, a[5].size,
               kRaw,       0};
      if (!raw) {
        // Written field by field, as the fields read in order would be.
        r.written = static_cast<std::uint32_t>(written.size());
        for (std::size_t f = 0; f < kUserFields; ++f) {
          std::string_view value = region.data.substr(a[f].value, a[f].size);
          written.append(writtenValue(value, a[f].bare, scratch));
          written.append("\r\n");
        }
        r.writtenSize = static_cast<std::uint32_t>(written.size() - r.written);
      }
      out.push_back(r);
    }
  }

  // The entry of a stretch's `fields` that the reading in order, at field
  // `*index` of a record at `from`, comes to: the stretch began at a line end
  // that lies after `from` (the fields between end in commas), or inside a
  // field. Reads the fields from `from` until one starts where an entry
  // does; the stretch's size when none does soon.
  static std::size_t meetFields(const Region& region,
                                const std::vector<Ahead>& fields,
                                std::size_t from, std::size_t* index) {
    std::string scratch;
    ScannedField field;
    for (int n = 0; n < 64 && !fields.empty() && from <= fields.back().from;
         ++n) {
      auto it = std::lower_bound(
          fields.begin(), fields.end(), from,
          [](const Ahead& a, std::size_t at) { return a.from < at; });
      if (it->from == from) {
        return static_cast<std::size_t>(it - fields.begin());
      }
      bool touched = false;
      if (!scanField(region.data, from, &field, &scratch, &touched) ||
          touched) {
        break;
      }
      from = field.next;
      *index = (*index + 1) % kUserFields;
    }
    return fields.size();
  }

  // Hands on where the next stretch's first record begins: the field after
  // the last of stretch `i`'s `fields`, which is field `index` of its record.
  static void handOn(Region& region, std::size_t i,
                     const std::vector<Ahead>& fields, std::size_t index) {
    std::uint64_t next = kLost;
    if (!fields.empty()) {
      next = fields.back().next;
    } else if (startsAtRecord(region, i)) {
      next = region.from;
      index = 0;
    }
    handOnValue(region, i, next == kLost ? kLost : (next << 8) | index);
  }

  static std::uint64_t waitFor(const Region& region, std::size_t i) {
    region.handedOn[i].wait(kWaiting, std::memory_order_acquire);
    return region.handedOn[i].load(std::memory_order_acquire);
  }

  static void handOnValue(Region& region, std::size_t i, std::uint64_t value) {
    region.handedOn[i].store(value, std::memory_order_release);
    region.handedOn[i].notify_one();
  }

  std::array<Region, 2> regions_;
  Region* current_ = nullptr;  ///< the region being read in order
  Region* pending_ = nullptr;  ///< the region being read beside
  Cursor<Ahead> fields_;
  Cursor<Record> records_;

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  Region* job_ = nullptr;
  std::uint64_t jobNumber_ = 0;
  std::size_t working_ = 0;
  bool stopping_ = false;
  bool outOfMemory_ = false;
  std::vector<TaskThread> threads_;
};

#endif  // VELMORA_MAINTENANCE_USERS_FIELDS_AHEAD_H_
