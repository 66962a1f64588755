#include "tool/options.h"

#include <cstdint>
#include <utility>

namespace {

constexpr const char kHelp[] =
    "Usage: velmora-maint [OPTION]... [--] [TEST]\n"
    "Drop every Velmora user whose record date is a calendar month old or\n"
    "more, carry the other users and their score lines into new files, report\n"
    "each user on a framed 80x25 screen, and rotate the files of the current\n"
    "directory. It asks nothing and needs nobody at the terminal.\n"
    "\n"
    "  TEST           pause two to three seconds after every user\n"
    "  --archive DIR  after the rotation move this run's backups into\n"
    "                 DIR/YYYY-MM-DD/ (today; -2, -3, ... when taken) with\n"
    "                 dropped.csv (name, record date, line, reason),\n"
    "                 spared.csv and report.txt; backups an earlier run\n"
    "                 left here move first, into the folder of the day they\n"
    "                 were made. DIR is made when missing, relative to the\n"
    "                 current directory, and must be on its filesystem (else\n"
    "                 failure 74, before anything moves)\n"
    "  --max-drop PERCENT  when more than PERCENT (0 to 100) of the users\n"
    "                 read would be dropped, rename nothing, remove the new\n"
    "                 files and exit with 100 (a wrong clock drops everyone)\n"
    "  --keep N       with --archive: after the rotation remove the oldest\n"
    "                 dated folders of DIR until N remain\n"
    "  --compress     with --archive: store the archived backups as\n"
    "                 USER.TCR.gz and SCORE.TCR.gz\n"
    "  --spare FILE   carry the users named in FILE (one a line, # comments,\n"
    "                 any case) whatever their date\n"
    "  --quiet        no progress line and no summary line\n"
    "  --syslog       also send the summary line to the system log\n"
    "  --dry-run      run on private copies of the files: show the same\n"
    "                 report, then what would move and be renamed; no file\n"
    "                 here is changed\n"
    "  -h, --help     display this help and exit\n"
    "  --version      output version information and exit\n"
    "  --             end of the options: the rest is the command tail\n"
    "Options come before TEST and may be combined; an unknown option or a bad\n"
    "value is refused with status 2 before any file is touched.\n"
    "\n"
    "Files, in the current directory, found without regard to case:\n"
    "  user.suc, score.suc  the live user and score files, read\n"
    "  USER.VLM, SCORE.VLM  the new files, emptied and written during the run\n"
    "  USER.TCR, SCORE.TCR  the backups; the live files are renamed to them,\n"
    "                       so the run fails with 58 when they already exist\n"
    "                       (use --archive DIR from cron)\n"
    "At the end USER.VLM and SCORE.VLM become the live USER.SUC and "
    "SCORE.SUC.\n"
    "A failure also says on standard error which file or user it met, and\n"
    "a run that read the user file ends there with one summary line, such\n"
    "as 'velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score lines\n"
    "carried; rotated', and one line for each user dropped with a record\n"
    "date that is no date or after today (ten at most); none is written\n"
    "when standard error is the terminal the screen is drawn on. With\n"
    "standard output redirected and standard error a terminal, a progress\n"
    "line is shown there while the run reads the users.\n"
    "\n"
    "Keys on the terminal:\n"
    "  Ctrl+C  break: end the run between two steps (also SIGINT, SIGTERM,\n"
    "          SIGHUP, SIGQUIT)\n"
    "  Ctrl+S  pause; any key but Ctrl+S goes on\n"
    "  Ctrl+P  printer echo on or off, to VELMORA_PRINTER or else /dev/lp0;\n"
    "          without either it does nothing\n"
    "With standard output redirected the screen is written as CR LF text\n"
    "lines, and no key is awaited at the end.\n"
    "\n"
    "Exit status:\n"
    "  0    the run ended normally\n"
    "  2    the command line was refused; nothing was touched\n"
    "  N    failure number N, e.g. 53 File not found, 58 File already exists,\n"
    "       62 Input past end of file, 70 Permission denied (another run\n"
    "       holds the directory), 74 Rename across disks, 75 Path/File\n"
    "       access error (a link, FIFO or device refused)\n"
    "  100  --max-drop held the rotation back; nothing was renamed\n"
    "  130  the run was broken off\n"
    "  255  any other failure\n"
    "\n"
    "Full documentation: man velmora-maint\n";

constexpr int kMaxDecimals = 6;
constexpr int kMaxKeep = 9999;
constexpr int kMaxWholeDigits = 6;

}  // namespace

bool parsePercentage(const std::string& text, DropCap* cap) {
  std::uint64_t units = 0;
  std::uint64_t scale = 1;
  bool point = false;
  int whole = 0;
  int decimals = 0;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') {
      return false;
    }
    int& count = point ? decimals : whole;
    // Enough for 100 with leading zeros; more could overflow.
    if (++count > (point ? kMaxDecimals : kMaxWholeDigits)) {
      return false;
    }
    units = units * 10 + static_cast<std::uint64_t>(c - '0');
    if (point) {
      scale *= 10;
    }
  }
  if (whole + decimals == 0 || units > 100 * scale) {
    return false;
  }
  *cap = DropCap{true, units, scale, text};
  return true;
}

ToolOptions parseOptions(const std::vector<std::string>& arguments) {
  ToolOptions options;
  bool help = false;
  bool version = false;
  bool dryRun = false;
  auto refuse = [&options](std::string why) {
    options.action = ToolAction::refused;
    options.error = std::move(why);
    options.arguments.clear();
    return options;
  };
  std::size_t i = 0;
  bool endedByDashes = false;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || argument[0] != '-') {
      break;
    }
    if (argument == "--") {
      ++i;
      endedByDashes = true;
      break;
    }
    std::string name = argument;
    std::string value;
    bool hasValue = false;
    if (std::size_t equals = argument.find('=');
        argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    if (name == "--archive") {
      if (!hasValue) {
        if (i + 1 == arguments.size()) {
          return refuse("option '--archive' requires a directory");
        }
        value = arguments[++i];
        if (!value.empty() && value[0] == '-') {
          return refuse("option '--archive' requires a directory, not '" +
                        value +
                        "' (write --archive=DIR for a name that begins with "
                        "'-')");
        }
      }
      if (value.empty()) {
        return refuse("option '--archive' requires a directory, not ''");
      }
      options.archiveDirectory = value;
      continue;
    }
    if (name == "--spare" || name == "--keep") {
      const char* what = name == "--spare" ? "a file" : "a number";
      if (!hasValue) {
        if (i + 1 == arguments.size()) {
          return refuse("option '" + name + "' requires " + what);
        }
        value = arguments[++i];
      }
      if (value.empty()) {
        return refuse("option '" + name + "' requires " + what + ", not ''");
      }
      if (name == "--spare") {
        options.spareFile = value;
        continue;
      }
      int keep = 0;
      for (char c : value) {
        keep = c >= '0' && c <= '9' && keep <= kMaxKeep ? keep * 10 + (c - '0')
                                                        : kMaxKeep + 1;
      }
      if (keep < 1 || keep > kMaxKeep) {
        return refuse("invalid --keep '" + value +
                      "': give a number of folders from 1 to 9999");
      }
      options.keep = keep;
      continue;
    }
    if (name == "--max-drop") {
      if (!hasValue) {
        if (i + 1 == arguments.size()) {
          return refuse("option '--max-drop' requires a percentage");
        }
        value = arguments[++i];
      }
      if (!parsePercentage(value, &options.maxDrop)) {
        return refuse("invalid --max-drop '" + value +
                      "': give a percentage from 0 to 100");
      }
      continue;
    }
    bool* flag = name == "--help" || name == "-h" ? &help
                 : name == "--version"            ? &version
                 : name == "--dry-run"            ? &dryRun
                 : name == "--syslog"             ? &options.syslog
                 : name == "--compress"           ? &options.compress
                 : name == "--quiet"              ? &options.quiet
                                                  : nullptr;
    if (flag == nullptr) {
      return refuse("unknown option '" + name + "'");
    }
    if (hasValue) {
      return refuse("option '" + name + "' takes no value");
    }
    *flag = true;
  }
  // An option after a word of the tail is a slip that must not become a
  // real run; after `--` the tail is taken as it stands.
  if (!endedByDashes) {
    for (std::size_t j = i; j < arguments.size(); ++j) {
      if (!arguments[j].empty() && arguments[j][0] == '-') {
        return refuse("option '" + arguments[j] +
                      "' must come before the command tail (after -- it is "
                      "part of the tail)");
      }
    }
  }
  if ((options.keep > 0 || options.compress) &&
      options.archiveDirectory.empty() && !help && !version) {
    return refuse(std::string("option '") +
                  (options.keep > 0 ? "--keep" : "--compress") +
                  "' needs --archive DIR");
  }
  options.arguments.assign(arguments.begin() + static_cast<long>(i),
                           arguments.end());
  options.action = help      ? ToolAction::help
                   : version ? ToolAction::version
                   : dryRun  ? ToolAction::dryRun
                             : ToolAction::run;
  return options;
}

std::string helpText() {
  return kHelp;
}

std::string versionText() {
  return "velmora-maint " VELMORA_VERSION "\n";
}
