/*
 * Gives tests a keyboard, clock and printer driven from memory, and a real temporary directory to
 * work in. Keys and events gather until they are taken, the clock moves when it is read or slept
 * on instead of with real time, and the printer collects its bytes or fails on demand.
 * FakePlatform joins the devices with the POSIX file system.
 */
#include "platform/fake_platform.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/posix_platform.h"

namespace {

// `month` runs from 1 to 12. February has 28 days in 1900 but 29 in 2000.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Carries one second per turn; `continue` stops the carry at the first unit that does not
// overflow. 31 December 23:59:59.95 plus 10 hundredths gives 1 January 0:00:00.05 of the next
// year.
void advance(ClockReading& r, int hundredths) {
  r.hundredths += hundredths;
  while (r.hundredths >= 100) {
    r.hundredths -= 100;
    if (++r.second < 60) {
      continue;
    }
    r.second = 0;
    if (++r.minute < 60) {
      continue;
    }
    r.minute = 0;
    if (++r.hour < 24) {
      continue;
    }
    r.hour = 0;
    if (++r.day <= daysInMonth(r.year, r.month)) {
      continue;
    }
    r.day = 1;
    if (++r.month <= 12) {
      continue;
    }
    r.month = 1;
    ++r.year;
  }
}

}  // namespace

KeyboardInput FakeKeyboard::take() {
  KeyboardInput input;
  // Read and cleared in one step, so that an event signalled meanwhile is kept for the next take.
  input.events = events_.exchange(0);
  input.keys.swap(typed_);
  return input;
}

void FakeKeyboard::type(std::string_view keys) {
  // The keys go in before the event, so whoever sees the event finds them there.
  typed_.append(keys);
  signal(kKeysTyped);
}

void FakeKeyboard::signal(unsigned events) {
  events_.fetch_or(events);
}

ClockReading FakeClock::now() {
  // The reading from before the tick is returned, so the first call gives exactly what the test
  // set.
  ClockReading current = reading;
  advance(reading, tickHundredths);
  return current;
}

void FakeClock::sleepMilliseconds(int milliseconds) {
  sleptMilliseconds += milliseconds;
  monotonic += milliseconds;
  // Whole hundredths only: a sleep of 25 ms moves `monotonic` by 25 but the reading by 2.
  // `onSleep` then sees the time after the sleep.
  advance(reading, milliseconds / 10);
  if (onSleep) {
    onSleep();
  }
}

std::int64_t FakeClock::monotonicMilliseconds() {
  std::int64_t current = monotonic;
  // A hundredth is 10 ms. This tick leaves `reading` alone, just as now() leaves `monotonic`
  // alone.
  monotonic += std::int64_t{tickHundredths} * 10;
  return current;
}

int FakePrinter::write(const char* data, std::size_t size) {
  if (failWith != 0) {
    return -failWith;
  }
  bytes.append(data, size);
  return 0;
}

ScopedTempDir::ScopedTempDir() {
  char buffer[4096];
  // Remembered before chdir, so that the destructor can go back.
  previous_ = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                        "/velmora-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    throw std::runtime_error("cannot make a test directory");
  }
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  if (chdir(previous_.c_str()) != 0) {
    // Nothing better to do in a destructor; the removal below still works.
  }
  std::error_code ignored;
  // A test may have taken rights away from the directory; its owner needs them back to remove the
  // entries. Errors go to `ignored` since a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void ScopedTempDir::write(const std::string& name,
                          const std::string& bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened reads as empty; exists() tells the two apart.
std::string ScopedTempDir::read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool ScopedTempDir::exists(const std::string& name) const {
  return std::filesystem::exists(path_ + "/" + name);
}

std::vector<std::string> ScopedTempDir::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    out.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order; sorting lets tests compare the list directly.
  std::sort(out.begin(), out.end());
  return out;
}

// `platform` refers to `*files`, so `files` must stay declared before it: members are initialised
// in the order of declaration.
FakePlatform::FakePlatform()
    : files(newPosixFileSystem()),
      platform{*files, terminal, keyboard, clock, printer} {}
