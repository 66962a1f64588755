#include "maintenance/score_carry_over.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/statements.h"
#include "maintenance/user_policy.h"
#include "maintenance/user_record.h"
#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"
#include "services/runtime/program.h"
#include "services/text/text.h"

namespace {

// Upper-cased keys to group numbers: open addressing over a power-of-two
// table, the keys kept end to end in one string. A million keys cost a few
// tens of bytes each, where a node-based map costs a cache miss per node.
class KeyTable {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  /// The group number of `key`, or kNone.
  std::uint32_t find(std::string_view key) const {
    if (slots_.empty()) {
      return kNone;
    }
    std::uint64_t hash = hashOf(key);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      std::uint32_t id = slots_[at];
      if (id == kNone) {
        return kNone;
      }
      if (entries_[id].hash == hash && keyOf(id) == key) {
        return id;
      }
    }
  }

  /// The group number of `key`, numbered in order of first sight.
  std::uint32_t add(std::string_view key) {
    if ((entries_.size() + 1) * 2 > slots_.size()) {
      grow();
    }
    std::uint64_t hash = hashOf(key);
    std::size_t at = hash & mask_;
    for (;; at = (at + 1) & mask_) {
      std::uint32_t id = slots_[at];
      if (id == kNone) {
        break;
      }
      if (entries_[id].hash == hash && keyOf(id) == key) {
        return id;
      }
    }
    auto id = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({hash, keys_.size(), key.size()});
    keys_.append(key);
    slots_[at] = id;
    return id;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t hash;
    std::size_t keyOffset;
    std::size_t keyLength;
  };

  static std::uint64_t hashOf(std::string_view key) {
    return std::hash<std::string_view>{}(key);
  }
  std::string_view keyOf(std::uint32_t id) const {
    return std::string_view(keys_).substr(entries_[id].keyOffset,
                                          entries_[id].keyLength);
  }
  void grow() {
    std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
    slots_.assign(size, kNone);
    mask_ = size - 1;
    for (std::uint32_t id = 0; id < entries_.size(); ++id) {
      std::size_t at = entries_[id].hash & mask_;
      while (slots_[at] != kNone) {
        at = (at + 1) & mask_;
      }
      slots_[at] = id;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::vector<Entry> entries_;
  std::string keys_;
  std::size_t mask_ = 0;
};

}  // namespace

// The live score file, parsed once. Reading it again for every carried user
// costs users x score lines; the index gives each user its lines at once.
//
// `bytes` holds every score line as the new file receives it ("key,value"
// and CR LF, values quoted where needed), grouped by upper-cased key, each
// group in file order. It is filled while one user's own reading of the
// whole file goes on, so a failure of that reading strikes as it always
// did, and the index is used only once it is complete.
struct ScoreIndex {
  struct Group {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::uint64_t lines = 0;
  };
  FileInfo identity;
  KeyTable keys;
  std::vector<Group> groups;  ///< by group number
  std::string bytes;
  std::size_t longestPair = 0;
  bool complete = false;  ///< the reading reached the end of the file
};

namespace {

CodePosition at(std::uint16_t statement) {
  return scoreStatement(statement);
}

void appendFileLine(std::string& out, const ScoreLine& line,
                    std::string& keyScratch, std::string& valueScratch) {
  out += fileValue(line.key, keyScratch);
  out += ',';
  out += fileValue(line.value, valueScratch);
  out += "\r\n";
}

// Gathers the lines of one reading of the whole file into an index.
struct IndexBuilder {
  ScoreIndex& index;
  std::string lines;  ///< every line's bytes, in file order
  std::vector<std::pair<std::uint32_t, std::size_t>> lineGroups;
  std::string upper;

  void add(const ScoreLine& line, std::string_view lineBytes) {
    upperCaseInto(upper, line.key);
    std::uint32_t id = index.keys.add(upper);
    if (id == index.groups.size()) {
      index.groups.emplace_back();
    }
    index.groups[id].size += lineBytes.size();
    ++index.groups[id].lines;
    lines += lineBytes;
    lineGroups.emplace_back(id, lineBytes.size());
    index.longestPair =
        std::max(index.longestPair, line.key.size() + line.value.size());
  }

  // Lays the lines out by group, each group in file order.
  void finish() {
    std::size_t total = 0;
    for (ScoreIndex::Group& group : index.groups) {
      group.offset = total;
      total += group.size;
      group.size = 0;
    }
    index.bytes.resize(total);
    std::size_t from = 0;
    for (const auto& [id, size] : lineGroups) {
      ScoreIndex::Group& group = index.groups[id];
      index.bytes.replace(group.offset + group.size, size, lines, from, size);
      group.size += size;
      from += size;
    }
    index.complete = true;
  }
};

// The reading of the whole open live score file for one user, from the open
// of the new one; every line goes to `builder` as well when there is one.
void copyByReading(Runtime& rt, std::string_view scoreKey,
                   IndexBuilder* builder) {
  statementCheck(rt, at(2));
  openChannel(rt, "Score.vlm", kNewScoreChannel, ChannelMode::appending);
  ScoreLine line;
  std::string keyScratch;
  std::string valueScratch;
  std::string lineBytes;
  for (;;) {
    statementCheck(rt, at(3));
    readField(rt, kScoreChannel, line.key);
    readField(rt, kScoreChannel, line.value);
    if (builder != nullptr) {
      lineBytes.clear();
      appendFileLine(lineBytes, line, keyScratch, valueScratch);
      builder->add(line, lineBytes);
    }
    statementCheck(rt, at(4));
    if (compareText(upperCase(rt, line.key).view(),
                    upperCase(rt, scoreKey).view()) == 0) {
      writeLine(rt, kNewScoreChannel,
                {fileValue(line.key, keyScratch), ",",
                 fileValue(line.value, valueScratch)});
      ++rt.counts.scoreLinesCarried;
    }
    statementCheck(rt, at(5));
    if (atEndOfFile(rt, kScoreChannel)) {
      break;
    }
  }
  if (builder != nullptr) {
    builder->finish();
  }
  statementCheck(rt, at(6));
  closeChannels(rt, {kScoreChannel, kNewScoreChannel});
  releaseText(rt.text, line.key);
  releaseText(rt.text, line.value);
}

// An index can stand in for the reading only when the text space can
// certainly hold every line it would read, as the user's own fields vary.
bool indexFits(Runtime& rt, const ScoreIndex& index) {
  return textFits(rt.text, 3 * index.longestPair + 64);
}

}  // namespace

void copyScoresLiteral(Runtime& rt, std::string_view scoreKey) {
  statementCheck(rt, at(1));
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  copyByReading(rt, scoreKey, nullptr);
}

void copyScores(Runtime& rt, ScoreCarryOver& state, std::string_view scoreKey) {
  statementCheck(rt, at(1));
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  std::shared_ptr<ScoreIndex>& index = state.index;
  const FileInfo& opened = openedFileInfo(rt, kScoreChannel);
  if (!state.indexAllowed) {
    index.reset();
    copyByReading(rt, scoreKey, nullptr);
    return;
  }
  if (!index || !index->complete || !sameFileState(opened, index->identity)) {
    // A new or changed file: this user's reading builds the index.
    index = std::make_shared<ScoreIndex>();
    index->identity = opened;
    IndexBuilder builder{*index, {}, {}, {}};
    copyByReading(rt, scoreKey, &builder);
    return;
  }
  if (!indexFits(rt, *index)) {
    copyByReading(rt, scoreKey, nullptr);
    return;
  }
  statementCheck(rt, at(2));
  openChannel(rt, "Score.vlm", kNewScoreChannel, ChannelMode::appending);
  statementCheck(rt, at(3));
  std::uint32_t id = index->keys.find(upperCaseOf(scoreKey));
  if (id != KeyTable::kNone && index->groups[id].size > 0) {
    const ScoreIndex::Group& group = index->groups[id];
    statementCheck(rt, at(4));
    writeBytes(rt, kNewScoreChannel,
               std::string_view(index->bytes).substr(group.offset, group.size));
    rt.counts.scoreLinesCarried += group.lines;
  }
  statementCheck(rt, at(5));
  statementCheck(rt, at(6));
  closeChannels(rt, {kScoreChannel, kNewScoreChannel});
}
