#include "maintenance/users/fields_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "maintenance/users/user_record.h"
#include "services/files/channels.h"

template <class Entry>
const Entry* FieldsAhead::Cursor<Entry>::seek(
    const std::vector<std::vector<Entry>>& stretches, std::size_t from) {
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

void FieldsAhead::readAhead(std::string_view data, std::size_t from,
                            std::size_t threads, int shortest) {
  resetCursors();
  current_ = nullptr;
  Region* ready = std::exchange(pending_, nullptr);
  if (ready != nullptr) {
    beside_.join();
    if (ready->from > from || from >= ready->end()) {
      ready = nullptr;
    }
  }
  if (ready == nullptr) {
    ready = &regions_[0];
    if (!setUp(*ready, data, from, nullptr, threads, shortest)) {
      return;
    }
    readRegion(*ready);
  }
  current_ = ready;
  Region& next = ready == &regions_[0] ? regions_[1] : regions_[0];
  if (ready->end() < data.size() &&
      setUp(next, data, ready->end(), ready, threads, shortest)) {
    beside_ = pool_.start(next.stretches.size(), [this, &next](std::size_t i) {
      readStretch(next, i);
    });
    pending_ = &next;
  }
}

void FieldsAhead::forget() {
  resetCursors();
  current_ = nullptr;
  if (std::exchange(pending_, nullptr) != nullptr) {
    beside_.join();
  }
}

bool FieldsAhead::take(std::size_t from, ScannedField* field) {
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

const FieldsAhead::Record* FieldsAhead::takeRecord(std::size_t from) {
  return current_ == nullptr ? nullptr : records_.seek(current_->records, from);
}

std::string_view FieldsAhead::bytesOf(const Record& r) const {
  if (r.written == kRaw) {
    return current_->data.substr(r.from, r.next - r.from);
  }
  return std::string_view(current_->written[records_.stretch])
      .substr(r.written, r.writtenSize);
}

void FieldsAhead::resetCursors() {
  fields_ = {};
  records_ = {};
}

bool FieldsAhead::setUp(Region& region, std::string_view data, std::size_t from,
                        const Region* before, std::size_t threads,
                        int shortest) {
  region.data = data;
  region.from = from;
  region.before = before;
  region.size = std::min(data.size() - from, kRegion);
  // No more stretches than the pool has workers: one the joiner does
  // itself is not read ahead.
  std::size_t n =
      std::min({threads - 1, region.size >> shortest, pool_.size()});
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

void FieldsAhead::readRegion(Region& region) {
  pool_.run(region.stretches.size(),
            [this, &region](std::size_t i) { readStretch(region, i); });
}

void FieldsAhead::readStretch(Region& region, std::size_t i) {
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

bool FieldsAhead::startsAtRecord(const Region& region, std::size_t i) {
  return i == 0 && region.before == nullptr;
}

void FieldsAhead::readFields(const Region& region, std::size_t i,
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
    at = static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) +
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
void FieldsAhead::buildRecords(Region& region, std::size_t i,
                               const std::vector<Ahead>& fields,
                               std::vector<Record>& out, std::string& written) {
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
        left == kLost ? fields.size()
                      : meetFields(region, fields,
                                   static_cast<std::size_t>(left >> 8), &index);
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
      raw = raw && userFieldAsRead(a[f].verbatim, a[f].ended);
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
        appendUserField(written, value, a[f].bare, scratch);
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
std::size_t FieldsAhead::meetFields(const Region& region,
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
    if (!scanField(region.data, from, &field, &scratch, &touched) || touched) {
      break;
    }
    from = field.next;
    *index = (*index + 1) % kUserFields;
  }
  return fields.size();
}

// Hands on where the next stretch's first record begins: the field after
// the last of stretch `i`'s `fields`, which is field `index` of its record.
void FieldsAhead::handOn(Region& region, std::size_t i,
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

std::uint64_t FieldsAhead::waitFor(const Region& region, std::size_t i) {
  region.handedOn[i].wait(kWaiting, std::memory_order_acquire);
  return region.handedOn[i].load(std::memory_order_acquire);
}

void FieldsAhead::handOnValue(Region& region, std::size_t i,
                              std::uint64_t value) {
  region.handedOn[i].store(value, std::memory_order_release);
  region.handedOn[i].notify_one();
}
