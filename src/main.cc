#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "services/runtime/program.h"

extern char** environ;

int main(int argc, char** argv) {
  PosixPlatform posix;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  return programStart(posix.platform(),
                      std::vector<std::string>(argv + 1, argv + argc),
                      environment);
}
