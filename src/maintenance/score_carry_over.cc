#include "maintenance/score_carry_over.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/statements.h"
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
// group in file order. A parse that failed is kept too: the failure number
// strikes every user after that user's lines, as a fresh read would.
struct ScoreIndex {
  struct Group {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  FileInfo identity;
  KeyTable keys;
  std::vector<Group> groups;  ///< by group number
  std::string bytes;
  FailureCode failure = 0;  ///< what ends every read of the file, 0 if none
  std::string saying;       ///< what that failure says on standard error
  std::size_t longestPair = 0;
};

namespace {

CodePosition at(std::uint16_t statement) {
  return {kScoreUnit, statement};
}

constexpr int kScoreChannel = 3;
constexpr int kNewScoreChannel = 4;

const FileInfo& identityOf(Runtime& rt, int channel) {
  return rt.channels.slots[static_cast<std::size_t>(channel)]->opened;
}

// Reads every score line of the open channel 3 with the field read, as the
// carry-over's own loop does, handing each to `take`. Returns the failure
// that ended the reading, 0 at the end of the file; what it says goes to
// `saying`, to be said when the failure strikes.
template <class Take>
FailureCode readAllLines(Runtime& rt, ScoreLine& line, std::string& saying,
                         Take&& take) {
  try {
    for (;;) {
      readField(rt, kScoreChannel, line.key);
      readField(rt, kScoreChannel, line.value);
      take(line);
      if (atEndOfFile(rt, kScoreChannel)) {
        return 0;
      }
    }
  } catch (const Failure& failure) {
    saying = std::move(rt.diagnostic);
    rt.diagnostic.clear();
    return failure.code;
  }
}

void appendFileLine(std::string& out, const ScoreLine& line,
                    std::string& keyScratch, std::string& valueScratch) {
  out += fileValue(line.key, keyScratch);
  out += ',';
  out += fileValue(line.value, valueScratch);
  out += "\r\n";
}

// Two passes over the file: the first numbers the groups and sizes them,
// the second fills them, so the index needs little more room than the file.
std::shared_ptr<ScoreIndex> buildIndex(Runtime& rt) {
  auto index = std::make_shared<ScoreIndex>();
  index->identity = identityOf(rt, kScoreChannel);
  ScoreLine line;
  std::string keyScratch;
  std::string valueScratch;
  std::string lineBytes;
  std::string upper;
  std::vector<std::uint32_t> lineGroups;
  index->failure =
      readAllLines(rt, line, index->saying, [&](const ScoreLine& l) {
        lineBytes.clear();
        appendFileLine(lineBytes, l, keyScratch, valueScratch);
        upperCaseInto(upper, l.key);
        std::uint32_t id = index->keys.add(upper);
        if (id == index->groups.size()) {
          index->groups.emplace_back();
        }
        index->groups[id].size += lineBytes.size();
        lineGroups.push_back(id);
        index->longestPair =
            std::max(index->longestPair, l.key.size() + l.value.size());
      });
  std::size_t total = 0;
  for (ScoreIndex::Group& group : index->groups) {
    group.offset = total;
    total += group.size;
    group.size = 0;
  }
  closeChannels(rt, {kScoreChannel});
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  if (!sameFileState(identityOf(rt, kScoreChannel), index->identity)) {
    releaseText(rt.text, line.key);
    releaseText(rt.text, line.value);
    return nullptr;  // changed under us: this user takes the slow road
  }
  index->bytes.resize(total);
  std::size_t next = 0;
  bool fits = true;
  std::string sayingAgain;
  FailureCode again =
      readAllLines(rt, line, sayingAgain, [&](const ScoreLine& l) {
        lineBytes.clear();
        appendFileLine(lineBytes, l, keyScratch, valueScratch);
        if (next >= lineGroups.size()) {
          fits = false;
          return;
        }
        ScoreIndex::Group& group = index->groups[lineGroups[next++]];
        if (group.size + lineBytes.size() > total - group.offset) {
          fits = false;
          return;
        }
        index->bytes.replace(group.offset + group.size, lineBytes.size(),
                             lineBytes);
        group.size += lineBytes.size();
      });
  releaseText(rt.text, line.key);
  releaseText(rt.text, line.value);
  if (!fits || next != lineGroups.size() || again != index->failure ||
      !sameFileState(identityOf(rt, kScoreChannel), index->identity)) {
    return nullptr;
  }
  return index;
}

// An index can stand in for the reading only when the text space can
// certainly hold every line it would read, as the user's own fields vary.
bool indexFits(Runtime& rt, const ScoreIndex& index) {
  if (index.failure == 14) {
    return false;
  }
  std::size_t need = 3 * index.longestPair + 64;
  return rt.text.used + need <= rt.text.budget;
}

}  // namespace

void copyScoresLiteral(Runtime& rt, std::string_view scoreKey) {
  statementCheck(rt, at(1));
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  statementCheck(rt, at(2));
  openChannel(rt, "Score.vlm", kNewScoreChannel, ChannelMode::appending);
  ScoreLine line;
  std::string keyScratch;
  std::string valueScratch;
  for (;;) {
    statementCheck(rt, at(3));
    readField(rt, kScoreChannel, line.key);
    readField(rt, kScoreChannel, line.value);
    statementCheck(rt, at(4));
    if (compareText(upperCase(rt, line.key).view(),
                    upperCase(rt, scoreKey).view()) == 0) {
      writeLine(rt, kNewScoreChannel,
                {fileValue(line.key, keyScratch), ",",
                 fileValue(line.value, valueScratch)});
    }
    statementCheck(rt, at(5));
    if (atEndOfFile(rt, kScoreChannel)) {
      break;
    }
  }
  statementCheck(rt, at(6));
  closeChannels(rt, {kScoreChannel, kNewScoreChannel});
  releaseText(rt.text, line.key);
  releaseText(rt.text, line.value);
}

void copyScores(Runtime& rt, ScoreCarryOver& state, std::string_view scoreKey) {
  statementCheck(rt, at(1));
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  std::shared_ptr<ScoreIndex>& index = state.index;
  if (!state.indexAllowed) {
    index.reset();
  } else if (!index ||
             !sameFileState(identityOf(rt, kScoreChannel), index->identity)) {
    index = buildIndex(rt);
  }
  if (!index || !indexFits(rt, *index)) {
    closeChannels(rt, {kScoreChannel});
    copyScoresLiteral(rt, scoreKey);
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
  }
  if (index->failure != 0) {
    statementCheck(rt, at(3));
    raiseFailureSaying(rt, index->failure, index->saying);
  }
  statementCheck(rt, at(5));
  statementCheck(rt, at(6));
  closeChannels(rt, {kScoreChannel, kNewScoreChannel});
}
