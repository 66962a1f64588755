/*
 * Hands toolMain the POSIX platform, the arguments after the program name and a copy of the
 * environment, and returns its result.
 */
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "tool/tool_main.h"

extern char** environ;

int main(int argc, char** argv) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  PosixPlatform posix;
  return toolMain(posix.platform(),
                  std::vector<std::string>(argv + 1, argv + argc), environment);
}
