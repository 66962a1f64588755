#include "maintenance/score_carry_over.h"

#include <unordered_map>

#include "maintenance/statements.h"
#include "maintenance/user_record.h"
#include "services/files/channels.h"
#include "services/runtime/program.h"
#include "services/text/text.h"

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
  std::unordered_map<std::string, Group> groups;
  std::string bytes;
  FailureCode failure = 0;  ///< what ends every read of the file, 0 if none
  std::size_t longestPair = 0;
};

namespace {

CodePosition at(std::uint16_t statement) {
  return {kScoreUnit, statement};
}

constexpr int kScoreChannel = 3;
constexpr int kNewScoreChannel = 4;

bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs;
}

const FileInfo& identityOf(Runtime& rt, int channel) {
  return rt.channels.slots[static_cast<std::size_t>(channel)]->opened;
}

// Reads every score line of the open channel 3 with the field read, as the
// carry-over's own loop does, handing each to `take`. Returns the failure
// that ended the reading, 0 at the end of the file.
template <class Take>
FailureCode readAllLines(Runtime& rt, ScoreLine& line, Take&& take) {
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

// Two passes over the file: the first sizes the groups, the second fills
// them, so the index needs little more room than the file itself.
std::shared_ptr<ScoreIndex> buildIndex(Runtime& rt) {
  auto index = std::make_shared<ScoreIndex>();
  index->identity = identityOf(rt, kScoreChannel);
  ScoreLine line;
  std::string keyScratch;
  std::string valueScratch;
  std::string lineBytes;
  index->failure = readAllLines(rt, line, [&](const ScoreLine& l) {
    lineBytes.clear();
    appendFileLine(lineBytes, l, keyScratch, valueScratch);
    index->groups[upperCaseOf(l.key)].size += lineBytes.size();
    index->longestPair =
        std::max(index->longestPair, l.key.size() + l.value.size());
  });
  std::size_t total = 0;
  for (auto& [key, group] : index->groups) {
    group.offset = total;
    total += group.size;
    group.size = 0;
  }
  closeChannels(rt, {kScoreChannel});
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  if (!sameFile(identityOf(rt, kScoreChannel), index->identity)) {
    releaseText(rt.text, line.key);
    releaseText(rt.text, line.value);
    return nullptr;  // changed under us: this user takes the slow road
  }
  index->bytes.resize(total);
  FailureCode again = readAllLines(rt, line, [&](const ScoreLine& l) {
    lineBytes.clear();
    appendFileLine(lineBytes, l, keyScratch, valueScratch);
    auto found = index->groups.find(upperCaseOf(l.key));
    if (found == index->groups.end() ||
        found->second.size + lineBytes.size() > total - found->second.offset) {
      return;  // cannot happen for an unchanged file; the check below fails
    }
    index->bytes.replace(found->second.offset + found->second.size,
                         lineBytes.size(), lineBytes);
    found->second.size += lineBytes.size();
  });
  releaseText(rt.text, line.key);
  releaseText(rt.text, line.value);
  if (again != index->failure ||
      !sameFile(identityOf(rt, kScoreChannel), index->identity)) {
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

void copyScores(Runtime& rt, std::string_view scoreKey) {
  statementCheck(rt, at(1));
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  std::shared_ptr<ScoreIndex>& index = rt.scoreIndex;
  if (!rt.scoreIndexAllowed) {
    index.reset();
  } else if (!index ||
             !sameFile(identityOf(rt, kScoreChannel), index->identity)) {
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
  auto found = index->groups.find(upperCaseOf(scoreKey));
  if (found != index->groups.end() && found->second.size > 0) {
    statementCheck(rt, at(4));
    writeBytes(rt, kNewScoreChannel,
               std::string_view(index->bytes)
                   .substr(found->second.offset, found->second.size));
  }
  if (index->failure != 0) {
    statementCheck(rt, at(3));
    raiseFailure(index->failure);
  }
  statementCheck(rt, at(5));
  statementCheck(rt, at(6));
  closeChannels(rt, {kScoreChannel, kNewScoreChannel});
}
