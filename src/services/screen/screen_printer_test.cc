// The printer's echo of the screen: every character copied, a refusal after
// the cell is drawn, and no echo while redirected.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/screen_frame.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "services/screen/screen.h"
#include "testing/failure_testing.h"
#include "testing/fake_platform.h"
#include "testing/screen_fixture.h"

namespace {

TEST_F(ScreenTest, PrinterEchoCopiesEveryCharacter) {
  start();
  rt.screen.printerEcho = true;
  printText(rt, "a\tb");
  printLine(rt, "c");
  EXPECT_EQ(fake.printer.bytes, "a       \tbc\r\n");
  EXPECT_EQ(rowText(1).substr(0, 11), "a       bc ");

  // The fit rule's line end reaches the printer too.
  fake.printer.bytes.clear();
  printText(rt, std::string(70, 'x'));
  printText(rt, std::string(13, 'y'));
  EXPECT_EQ(fake.printer.bytes,
            std::string(70, 'x') + "\r\n" + std::string(13, 'y'));
}

TEST_F(ScreenTest, PrinterRefusalIsDeviceIoErrorAfterTheCellIsDrawn) {
  start();
  rt.screen.printerEcho = true;
  fake.printer.failWith = ENOENT;
  EXPECT_EQ(failureOf([&] { printText(rt, "q"); }), 57);
  EXPECT_EQ(rt.screen.at(1, 1).code, 'q');
}

TEST_F(ScreenTest, NoEchoWhileRedirected) {
  rt.screen.redirected = true;
  rt.screen.printerEcho = true;
  printLine(rt, "abc");
  EXPECT_EQ(fake.printer.bytes, "");
}

}  // namespace
