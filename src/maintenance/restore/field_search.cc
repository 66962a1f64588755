#include "maintenance/restore/field_search.h"

#include <algorithm>

#include "maintenance/users/field_scan.h"
#include "services/files/channels.h"
#include "services/text/text.h"

namespace {

// One part: its fields read from `from` until a field starts at or after
// `end`, or the reading fails.
struct Part {
  std::size_t from = 0;
  std::size_t end = 0;
  std::size_t stopped = 0;  ///< where the next field starts
  FieldSearch found;        ///< field numbers counted from the part's start
};

void readPart(std::string_view data, const SoughtNames& sought, Part& part) {
  std::string scratch;
  std::string upper;
  ScannedField field;
  std::size_t at = part.from;
  FieldSearch& found = part.found;
  while (at < part.end) {
    bool touched = false;
    if (!scanField(data, at, &field, &scratch, &touched)) {
      found.failure = kInputPastEndOfFile;
      found.failedAt = at;
      break;
    }
    if (field.collected > kMaxFieldLength) {
      found.failure = kIllegalFunctionCall;
      found.failedAt = at;
      break;
    }
    if (std::size_t id = sought.find(field.value, upper);
        id != std::string::npos) {
      found.hits.push_back({found.fields, at, id});
    }
    ++found.fields;
    at = field.next;
  }
  part.stopped = at;
}

// Where the parts begin: at line starts, about evenly apart.
std::vector<std::size_t> partStarts(std::string_view data, std::size_t parts) {
  std::vector<std::size_t> starts = {0};
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t near = data.size() / parts * k;
    std::size_t line = data.find('\n', std::max(near, starts.back()));
    if (line == std::string_view::npos || line + 1 >= data.size()) {
      break;
    }
    if (line + 1 > starts.back()) {
      starts.push_back(line + 1);
    }
  }
  return starts;
}

}  // namespace

void SoughtNames::add(const std::string& upper, std::size_t id) {
  ids_.emplace(upper, id);
  if (lengths_.size() <= upper.size()) {
    lengths_.resize(upper.size() + 1, false);
  }
  lengths_[upper.size()] = true;
  if (!upper.empty()) {
    firsts_[static_cast<unsigned char>(upper[0])] = true;
    lasts_[static_cast<unsigned char>(upper.back())] = true;
  }
}

std::size_t SoughtNames::find(std::string_view value,
                              std::string& scratch) const {
  if (value.size() >= lengths_.size() || !lengths_[value.size()] ||
      (!value.empty() &&
       (!firsts_[static_cast<unsigned char>(upperAscii(value.front()))] ||
        !lasts_[static_cast<unsigned char>(upperAscii(value.back()))]))) {
    return std::string::npos;
  }
  scratch.clear();
  upperCaseInto(scratch, value);
  auto it = ids_.find(scratch);
  return it == ids_.end() ? std::string::npos : it->second;
}

FieldSearch searchFields(std::string_view data, const SoughtNames& sought,
                         TaskPool& pool, std::size_t parts,
                         std::size_t leastPart) {
  parts = std::clamp<std::size_t>(data.size() / leastPart, 1, parts);
  std::vector<std::size_t> starts = partStarts(data, parts);
  std::vector<Part> read(starts.size());
  for (std::size_t k = 0; k < read.size(); ++k) {
    read[k].from = starts[k];
    read[k].end = k + 1 < starts.size() ? starts[k + 1] : data.size();
  }
  pool.run(read.size(),
           [&](std::size_t k) { readPart(data, sought, read[k]); });

  // In order: a part counts where the reading before it stopped at its
  // start; else it is read again from where that reading stopped.
  FieldSearch all;
  std::size_t at = 0;
  for (Part& part : read) {
    if (at >= part.end) {
      continue;  // one field reached over the whole part
    }
    if (at != part.from) {
      Part again;
      again.from = at;
      again.end = part.end;
      readPart(data, sought, again);
      part = std::move(again);
    }
    for (FieldHit hit : part.found.hits) {
      hit.field += all.fields;
      all.hits.push_back(hit);
    }
    all.fields += part.found.fields;
    if (part.found.failure != 0) {
      all.failure = part.found.failure;
      all.failedAt = part.found.failedAt;
      return all;
    }
    at = part.stopped;
  }
  return all;
}
