// The fixture of the screen's tests: a runtime over the fake platform, its
// rows as texts, and the same with the output redirected.
#ifndef VELMORA_TESTING_SCREEN_FIXTURE_H_
#define VELMORA_TESTING_SCREEN_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "services/runtime/runtime.h"
#include "services/screen/screen.h"
#include "testing/fake_platform.h"
#include "testing/screen_rows.h"

class ScreenTest : public ::testing::Test {
 protected:
  std::string rowText(int row) const { return ::rowText(rt.screen, row); }
  int rowAttribute(int row) const { return ::rowAttribute(rt.screen, row); }
  std::pair<int, int> position() const {
    return {rt.screen.row, rt.screen.column};
  }
  // Clears and prints from (1, 1) in attribute 0x07, the default window.
  void start() { clearScreen(rt); }

  FakePlatform fake;
  Runtime rt{fake.platform};
};

class RedirectedScreenTest : public ScreenTest {
 protected:
  void SetUp() override {
    rt.screen.redirected = true;
    clearScreen(rt);
  }
  std::string written() {
    presentScreen(rt, true);
    return fake.terminal.stdoutBytes;
  }
};

#endif  // VELMORA_TESTING_SCREEN_FIXTURE_H_
