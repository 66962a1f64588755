/*
 * Turns the local wall-clock reading into a monotonic deadline for midnight, at least 1 ms ahead.
 */
#include "maintenance/users/date_cache.h"

#include <algorithm>

std::int64_t nextMidnight(Clock& clock) {
  ClockReading now = clock.now();
  std::int64_t left =
      ((24 - now.hour) * 3600 - now.minute * 60 - now.second) * 1000LL -
      now.hundredths * 10LL;
  return clock.monotonicMilliseconds() + std::max<std::int64_t>(left, 1);
}
