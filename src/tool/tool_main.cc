#include "tool/tool_main.h"

#include <cstdio>

#include "maintenance/run.h"
#include "platform/posix_platform.h"
#include "services/runtime/program.h"
#include "tool/dry_run.h"
#include "tool/options.h"

namespace {

bool print(FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int toolMain(const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
  ToolOptions options = parseOptions(arguments);
  RunOptions run;
  run.archiveDirectory = options.archiveDirectory;
  run.maxDrop = options.maxDrop;
  run.syslog = options.syslog;
  switch (options.action) {
    case ToolAction::refused:
      print(stderr, "velmora-maint: " + options.error +
                        "\nTry 'velmora-maint --help'.\n");
      return 2;
    case ToolAction::help:
      return print(stdout, helpText()) ? 0 : 255;
    case ToolAction::version:
      return print(stdout, versionText()) ? 0 : 255;
    case ToolAction::dryRun:
      return dryRun(options.arguments, environment, run);
    case ToolAction::run:
      break;
  }
  PosixPlatform posix;
  return programStart(posix.platform(), options.arguments, environment,
                      runMaintenance, run);
}
