/*
 * Reads the score file from start to end as pairs of fields and appends each pair whose key
 * matches to the new file, passing a statement number to statementCheck ahead of each step.
 */
#include "maintenance/scores/score_carry_over.h"

#include <string>

#include "maintenance/common/statements.h"
#include "maintenance/users/user_record.h"
#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/line_write.h"
#include "services/runtime/program.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return scoreStatement(statement);
}

}  // namespace

void copyScores(Runtime& rt, std::string_view scoreKey) {
  statementCheck(rt, at(1));
  openChannel(rt, "score.suc", kScoreChannel, ChannelMode::reading);
  statementCheck(rt, at(2));
  openChannel(rt, "Score.vlm", kNewScoreChannel, ChannelMode::appending);
  ScoreLine line;
  std::string keyScratch;
  std::string valueScratch;
  for (;;) {
    // The end is tested only after a pair has been read, so an empty file fails here instead of
    // copying nothing.
    statementCheck(rt, at(3));
    readField(rt, kScoreChannel, line.key);
    readField(rt, kScoreChannel, line.value);
    statementCheck(rt, at(4));
    if (compareText(upperCase(rt, line.key).view(),
                    upperCase(rt, scoreKey).view()) == 0) {
      // The key written is the one read from the file, not scoreKey. Each value has its own
      // scratch, as both are handed to one call.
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
  statementCheck(rt, at(6));
  closeChannels(rt, {kScoreChannel, kNewScoreChannel});
  releaseText(rt.text, line.key);
  releaseText(rt.text, line.value);
}
