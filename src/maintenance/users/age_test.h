// The age test: drops a user once about a calendar month has passed since
// the record date, comparing month against month and day against day.
#ifndef VELMORA_MAINTENANCE_USERS_AGE_TEST_H_
#define VELMORA_MAINTENANCE_USERS_AGE_TEST_H_

#include <string_view>

struct Runtime;

/// The six date values, stored single precision, after the year adjustment.
struct AgeValues {
  float recordYear = 0;
  float currentYear = 0;
  float recordMonth = 0;
  float recordDay = 0;
  float currentMonth = 0;
  float currentDay = 0;
};

/// Takes the six values from the record date and fresh date texts and
/// adjusts the current month for a later current year. Raises 6 or 13 for
/// a damaged date.
AgeValues computeAgeValues(Runtime& rt, std::string_view recordDate);

/// computeAgeValues for one user; a damaged date (6, 13) also says on
/// standard error whose date it is, for the sysop to repair.
AgeValues ageValuesOfUser(Runtime& rt, std::string_view name,
                          std::string_view recordDate);

/// Finishes the test on the values: true when the user is dropped.
bool ageTestDrops(Runtime& rt, AgeValues& values);

/// The whole test in one call.
bool ageTestDropsUser(Runtime& rt, std::string_view recordDate);

#endif  // VELMORA_MAINTENANCE_USERS_AGE_TEST_H_
