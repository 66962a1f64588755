/*
 * Paints the screen's backdrop: shaded rows, a title and a blank panel, then confines text to the
 * panel. Each step first passes a statement check with its own number, loop ends included, so the
 * numbers must stay in step with the calls.
 */
#include "maintenance/screen_frame.h"

#include "maintenance/common/statements.h"
#include "services/runtime/program.h"
#include "services/screen/screen.h"
#include "services/text/numbers.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kFrameUnit, statement};
}

constexpr int kShadeBlock = 178;

}  // namespace

void drawScreenFrame(Runtime& rt) {
  // From column 14 a 55-character title ends at column 68, leaving 13 columns before it and 12
  // after.
  static_assert(kTitleBanner.size() == 55);
  statementCheck(rt, at(1));
  clearScreen(rt);
  statementCheck(rt, at(2));
  setColors(rt, 9, 1);
  statementCheck(rt, at(3));
  for (float row = 1; compareNumbers(row, 25) <= 0;
       row = storeSingle(static_cast<long double>(row) + 1)) {
    statementCheck(rt, at(4));
    printLine(
        rt,
        repeatCharacter(rt, 80, characterText(rt, kShadeBlock).view()).view());
    statementCheck(rt, at(5));
  }
  statementCheck(rt, at(6));
  setColors(rt, 15, 1);
  statementCheck(rt, at(7));
  placeCursor(rt, 3, 14);
  statementCheck(rt, at(8));
  printLine(rt, kTitleBanner);
  statementCheck(rt, at(9));
  for (float row = 5; compareNumbers(row, 15) <= 0;
       row = storeSingle(static_cast<long double>(row) + 1)) {
    statementCheck(rt, at(10));
    placeCursor(rt, roundToInteger(row), 1);
    statementCheck(rt, at(11));
    printLine(rt, repeatCharacter(rt, 80, " ").view());
    statementCheck(rt, at(12));
  }
  statementCheck(rt, at(13));
  // Set last, since the title and rows 5 and 15 lie outside rows 6 to 14.
  setTextWindow(rt, 6, 14);
}
