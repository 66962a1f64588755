#include <string>
#include <vector>

#include "tool/tool_main.h"

extern char** environ;

int main(int argc, char** argv) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  return toolMain(std::vector<std::string>(argv + 1, argv + argc), environment);
}
