/*
 * Decides whether a user's record date is old enough to drop the user. computeAgeValues slices
 * both dates by position and raises the current month for a later year; ageTestDrops then compares
 * months and days, so it needs values already adjusted. The numbered statement checks fix the
 * position a failure reports.
 */
#include "maintenance/users/age_test.h"

#include "maintenance/common/statements.h"
#include "services/runtime/messages.h"
#include "services/runtime/program.h"
#include "services/text/numbers.h"
#include "services/text/numeric_value.h"
#include "services/text/text.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kAgeTestUnit, statement};
}

float sliceValue(Runtime& rt, std::string_view text, int start, int length) {
  return storeSingle(numericValue(substring(rt, text, start, length).view()));
}

// Reads the date anew at each call, so values taken on either side of midnight can come from
// different days.
float todaySlice(Runtime& rt, int start, int length) {
  TempText today = dateText(rt);
  return sliceValue(rt, today.view(), start, length);
}

}  // namespace

AgeValues computeAgeValues(Runtime& rt, std::string_view recordDate) {
  AgeValues v;
  statementCheck(rt, at(1));
  v.recordYear = sliceValue(rt, recordDate, 7, 4);
  statementCheck(rt, at(2));
  v.currentYear = todaySlice(rt, 7, 4);
  statementCheck(rt, at(3));
  v.recordMonth = sliceValue(rt, recordDate, 1, 2);
  statementCheck(rt, at(4));
  v.recordDay = sliceValue(rt, recordDate, 4, 2);
  statementCheck(rt, at(5));
  v.currentMonth = todaySlice(rt, 1, 2);
  statementCheck(rt, at(6));
  v.currentDay = todaySlice(rt, 4, 2);
  statementCheck(rt, at(7));
  // For 12-31-1995 on 01-15-1996 the month becomes 1 + 12 = 13, one more than 12. For 12-10-1994
  // on 01-05-1996 it becomes 25; older years add no more than these 24.
  if (compareNumbers(v.currentYear, v.recordYear) > 0) {
    v.currentMonth = storeSingle(static_cast<long double>(v.currentMonth) + 12);
    // A record more than a year older than today must not pass for one
    // month old: a second year adds another twelve months.
    statementCheck(rt, at(8));
    if (compareNumbers(static_cast<long double>(v.currentYear) - v.recordYear,
                       1) > 0) {
      v.currentMonth =
          storeSingle(static_cast<long double>(v.currentMonth) + 12);
    }
  }
  return v;
}

AgeValues ageValuesOfUser(Runtime& rt, std::string_view name,
                          std::string_view recordDate) {
  // The number services that fail know no user; this is the one place that
  // knows whose date they read.
  try {
    return computeAgeValues(rt, recordDate);
  } catch (const Failure& failure) {
    // Only codes 6 and 13 are raised again with the user's name and date; other failures pass on
    // unchanged.
    if (failure.code != 6 && failure.code != 13) {
      throw;
    }
    raiseFailureSaying(
        rt, failure.code,
        "the record date '" + escapedForMessage(recordDate) + "' of user '" +
            escapedForMessage(name) + "' is damaged (" +
            std::string(failureMessage(failure.code)) +
            "); repair field 6 of that user in user.suc as mm-dd-yyyy");
  }
}

bool ageTestDrops(Runtime& rt, AgeValues& v) {
  statementCheck(rt, at(9));
  // More than one month apart, the day must not matter: 2 against 1 makes the day comparison below
  // succeed. This overwrites the caller's day values.
  if (compareNumbers(static_cast<long double>(v.currentMonth) - v.recordMonth,
                     1) > 0) {
    v.recordDay = 1;
    v.currentDay = 2;
  }
  statementCheck(rt, at(10));
  // One month apart, the day decides: 05-20 is kept on 06-19, as 19 < 20, and dropped on 06-20. An
  // equal or earlier current month keeps the user.
  return compareNumbers(v.currentMonth, v.recordMonth) > 0 &&
         compareNumbers(v.currentDay, v.recordDay) >= 0;
}

bool ageTestDropsUser(Runtime& rt, std::string_view recordDate) {
  AgeValues values = computeAgeValues(rt, recordDate);
  return ageTestDrops(rt, values);
}
