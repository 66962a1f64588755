/*
 * Holds the run after a user when the command tail is TEST, by polling the time text until its
 * seconds have changed three times. Each poll passes statement checks, so a break can end the
 * wait.
 */
#include "maintenance/test_pause.h"

#include "maintenance/common/statements.h"
#include "services/runtime/program.h"
#include "services/text/numbers.h"
#include "services/text/numeric_value.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kTestPauseUnit, statement};
}

// Polls need not burn a core: a seconds change is seen within this.
constexpr int kPollMilliseconds = 5;

// Characters 7 and 8 of the time text are the seconds.
float secondsNow(Runtime& rt) {
  TempText time = timeText(rt);
  return storeSingle(numericValue(substring(rt, time.view(), 7, 2).view()));
}

}  // namespace

bool namesTestMode(std::string_view upperTail) {
  return compareText(upperTail, "TEST") == 0;
}

bool testModeAsked(const Runtime& rt) {
  return namesTestMode(upperCaseOf(commandTailOf(rt.commandSource)));
}

void testModeCheck(Runtime& rt) {
  statementCheck(rt, at(1));
  if (namesTestMode(upperCase(rt, commandTail(rt).view()).view())) {
    enterSubroutine(rt);
    testPause(rt);
    leaveSubroutine(rt);
  }
}

void testPause(Runtime& rt) {
  statementCheck(rt, at(2));
  float count = 0;
  statementCheck(rt, at(3));
  float last = secondsNow(rt);
  // Shown before the wait, so that the operator can read the report during it.
  presentScreen(rt, true);
  for (;;) {
    statementCheck(rt, at(4));
    float current = secondsNow(rt);
    statementCheck(rt, at(5));
    // Testing for a difference, not an increase, also counts the step from 59 to 0: from 58, the
    // changes to 59, 0 and 1 end the pause.
    if (compareNumbers(current, last) != 0) {
      count = storeSingle(static_cast<long double>(count) + 1);
      last = current;
    }
    statementCheck(rt, at(6));
    if (compareNumbers(count, 3) == 0) {
      break;
    }
    rt.platform.clock.sleepMilliseconds(kPollMilliseconds);
  }
}
