#include "tool/options.h"

#include <cstdio>

#include "maintenance/run.h"
#include "platform/posix_platform.h"
#include "services/runtime/program.h"
#include "tool/dry_run.h"

namespace {

constexpr const char kHelp[] =
    "Usage: velmora-maint [TEST]\n"
    "  or:  velmora-maint --dry-run [TEST]\n"
    "  or:  velmora-maint --help | --version\n"
    "Drop every Velmora user whose record date is a calendar month old or\n"
    "more, carry the other users and their score lines into new files, report\n"
    "each user on a framed 80x25 screen, and rotate the files of the current\n"
    "directory. It asks nothing and needs nobody at the terminal.\n"
    "\n"
    "  TEST        pause two to three seconds after every user\n"
    "  --dry-run   run on private copies of the files: show the same report,\n"
    "              then what the rotation would do; no file here is changed\n"
    "  --help      display this help and exit\n"
    "  --version   output version information and exit\n"
    "\n"
    "Files, in the current directory, found without regard to case:\n"
    "  user.suc, score.suc  the live user and score files, read\n"
    "  USER.VLM, SCORE.VLM  the new files, emptied and written during the run\n"
    "  USER.TCR, SCORE.TCR  the backups; the live files are renamed to them,\n"
    "                       so the run fails with 58 when they already exist\n"
    "At the end USER.VLM and SCORE.VLM become the live USER.SUC and "
    "SCORE.SUC.\n"
    "\n"
    "Keys on the terminal:\n"
    "  Ctrl+C  break: end the run between two steps (also SIGINT, SIGTERM,\n"
    "          SIGHUP)\n"
    "  Ctrl+S  pause; any key but Ctrl+S goes on\n"
    "  Ctrl+P  printer echo on or off (VELMORA_PRINTER, default /dev/lp0)\n"
    "With standard output redirected the screen is written as CR LF text\n"
    "lines, and no key is awaited at the end.\n"
    "\n"
    "Exit status:\n"
    "  0    the run ended normally\n"
    "  N    failure number N, e.g. 53 File not found, 58 File already exists,\n"
    "       62 Input past end of file\n"
    "  130  the run was broken off\n"
    "  255  any other failure\n"
    "\n"
    "Full documentation: man velmora-maint\n";

}  // namespace

ToolOptions parseOptions(const std::vector<std::string>& arguments) {
  ToolOptions options;
  if (arguments.size() == 1 && arguments[0] == "--help") {
    options.action = ToolAction::help;
  } else if (arguments.size() == 1 && arguments[0] == "--version") {
    options.action = ToolAction::version;
  } else if (!arguments.empty() && arguments[0] == "--dry-run") {
    options.action = ToolAction::dryRun;
    options.arguments.assign(arguments.begin() + 1, arguments.end());
  } else {
    options.arguments = arguments;
  }
  return options;
}

std::string helpText() {
  return kHelp;
}

std::string versionText() {
  return "velmora-maint " VELMORA_VERSION "\n";
}

int toolMain(const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
  ToolOptions options = parseOptions(arguments);
  switch (options.action) {
    case ToolAction::help:
    case ToolAction::version: {
      std::string text =
          options.action == ToolAction::help ? helpText() : versionText();
      bool written =
          std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
          std::fflush(stdout) == 0;
      return written ? 0 : 255;
    }
    case ToolAction::dryRun:
      return dryRun(options.arguments, environment);
    case ToolAction::run:
      break;
  }
  PosixPlatform posix;
  return programStart(posix.platform(), options.arguments, environment,
                      runMaintenance);
}
