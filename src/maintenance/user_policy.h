// The run's policy for each user, the same for both record loops: the
// counts and the report line of a carried or a dropped user with its
// statement numbers.
#ifndef VELMORA_MAINTENANCE_USER_POLICY_H_
#define VELMORA_MAINTENANCE_USER_POLICY_H_

#include <cstdint>
#include <string_view>

#include "maintenance/common/statements.h"

struct Runtime;

/// How a loop passes the statements of a report line. The reference loop
/// checks each (a break, a key or the printer echo may act between them);
/// the fast loop, which checks between users, only notes where it stands
/// and prints the line at once where the screen allows.
enum class StatementPassing : std::uint8_t { checked, noted };

/// The counts of the summary, in one place for both loops: a user whose
/// fields were read, then one carried or dropped.
void countUserRead(Runtime& rt);
void countUserKept(Runtime& rt);
void countUserDropped(Runtime& rt);

/// Reports a carried user: "NAME was printed." (statements 24 and 25).
void reportCarriedUser(Runtime& rt, std::string_view name,
                       StatementPassing passing);
/// Reports a dropped user: "NAME was not printed with a date of DATE."
/// (statements 43 to 46).
void reportDroppedUser(Runtime& rt, std::string_view name,
                       std::string_view date, StatementPassing passing);

#endif  // VELMORA_MAINTENANCE_USER_POLICY_H_
