// The record loop at speed: the same files, report lines, failures and
// counts as the statement-by-statement loop, with each file read once and
// written in large blocks.
#ifndef VELMORA_MAINTENANCE_FAST_RUN_H_
#define VELMORA_MAINTENANCE_FAST_RUN_H_

#include <cstdint>

#include "maintenance/common/fast_loop_tuning.h"

struct Runtime;

/// Which record loop a run takes; tests compare the two.
struct RecordLoopChoice {
  bool fastAllowed = true;  ///< false: the statement-by-statement loop
  FastLoopTuning tuning;    ///< of the fast loop; production by default
  bool fastRan = false;     ///< set by the fast loop
  /// The memory budget the fast loop holds its score index to; 0 takes the
  /// run's own (--memory or its default), and none when that is 0 too.
  std::uint64_t memoryBudget = 0;
  /// Set by the fast loop when the score lines went through the join of
  /// spill files: the index would not fit in the budget, or could not get
  /// its memory.
  bool scoresJoined = false;
};

/// True when the fast loop gives exactly what the statement-by-statement
/// loop gives: not in TEST mode (its pauses make speed moot), and only with
/// a text space that no field, score line or temporary can exhaust.
bool fastRecordLoopFits(const Runtime& rt, const RecordLoopChoice& choice);

/// The record loop over the open channels 1 (live user file) and 2 (new
/// user file); opens channels 3 and 4 at the first carried user and leaves
/// every channel open for the end of the run. A break or a pause acts
/// between users. A record too long to hold in memory (many bytes the field
/// read drops) is read field by field, and the loop goes on after it. Where
/// the score index would not fit in the memory budget, or cannot get its
/// memory, the score lines go through the join of spill files instead, with
/// `choice.scoresJoined` set.
void runFastRecordLoop(Runtime& rt, RecordLoopChoice& choice);

#endif  // VELMORA_MAINTENANCE_FAST_RUN_H_
