/*
 * Keeps the run's user counts and prints the report line of a carried or dropped user. With
 * checked passing, each piece is printed after its own statement check; with noted passing, the
 * whole line is tried first and the pieces serve as the fallback.
 */
#include "maintenance/user_policy.h"

#include "services/runtime/program.h"
#include "services/runtime/runtime.h"
#include "services/screen/screen.h"

namespace {

// Passes statement `n`: checked, or only noted as the position a failure
// report names.
void pass(Runtime& rt, std::uint16_t n, StatementPassing passing) {
  if (passing == StatementPassing::checked) {
    statementCheck(rt, runStatement(n));
  } else {
    rt.position = runStatement(n);
  }
}

}  // namespace

void countUserRead(Runtime& rt) {
  ++rt.counts.usersRead;
}

void countUserKept(Runtime& rt) {
  ++rt.counts.usersKept;
}

void countUserDropped(Runtime& rt) {
  ++rt.counts.usersDropped;
}

void reportCarriedUser(Runtime& rt, std::string_view name,
                       StatementPassing passing) {
  if (passing == StatementPassing::noted) {
    // Set before printing, so that a failure in it has a position; 25 is also where the piecewise
    // path ends, so both leave the same one.
    rt.position = runStatement(25);
    if (printReportLine(rt, {name, " was printed."})) {
      return;
    }
  }
  pass(rt, 24, passing);
  printText(rt, name);
  pass(rt, 25, passing);
  printLine(rt, " was printed.");
}

void reportDroppedUser(Runtime& rt, std::string_view name,
                       std::string_view date, StatementPassing passing) {
  if (passing == StatementPassing::noted) {
    // As for a carried user, the position is that of the line's last statement, here 46.
    rt.position = runStatement(46);
    if (printReportLine(
            rt, {name, " was not printed with a date of ", date, "."})) {
      return;
    }
  }
  pass(rt, 43, passing);
  printText(rt, name);
  pass(rt, 44, passing);
  printText(rt, " was not printed with a date of ");
  pass(rt, 45, passing);
  printText(rt, date);
  pass(rt, 46, passing);
  printLine(rt, ".");
}
