/*
 * Serves local time, sleeps and a monotonic count from the system's clocks. Local times converted
 * here share one helper, which keeps their fields in range.
 */
#include <time.h>

#include <cerrno>

#include "platform/posix_platform.h"

namespace {

ClockReading readingOf(const struct tm& local) {
  ClockReading reading;
  reading.year = local.tm_year + 1900;
  // `tm` counts months from 0 and years from 1900: 124 and 0 give January 2024.
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  // A leap second, 60, is held at 59.
  reading.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return reading;
}

class PosixClock final : public Clock {
 public:
  ClockReading now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    ::localtime_r(&ts.tv_sec, &local);
    ClockReading reading = readingOf(local);
    // Truncates, so 999999999 ns gives 99, never 100.
    reading.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return reading;
  }
  void sleepMilliseconds(int milliseconds) override {
    struct timespec ts {
      milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000
    };
    // nanosleep leaves the unslept time in `ts`, so a signal does not lengthen the wait.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  ClockReading localTimeOf(std::int64_t seconds) override {
    auto at = static_cast<time_t>(seconds);
    struct tm local;
    // Fails when the year overflows `tm_year`; the base class then answers in UTC.
    if (::localtime_r(&at, &local) == nullptr) {
      return Clock::localTimeOf(seconds);
    }
    return readingOf(local);
  }
  std::int64_t monotonicMilliseconds() override {
    // The coarse clock is read without a system call; its few milliseconds
    // of resolution are plenty for throttling the drawing.
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
  }
};

}  // namespace

std::unique_ptr<Clock> newPosixClock() {
  return std::make_unique<PosixClock>();
}
