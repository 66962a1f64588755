/*
 * Turns the command line into a ToolOptions value that says which action to take, or why the line
 * is refused. parseOptions scans once for help and version, then reads options from the left until
 * the first word that is not one, and checks the remaining words as the tail. The option table
 * drives both the lookup and the spelling hints, while the switch stores each value. Rules between
 * options are checked only after the whole line is read, so the order of options does not matter.
 * No file is opened here; problems come back as text in the result.
 */
#include "tool/options.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "maintenance/common/memory_budget.h"
#include "services/text/edit_distance.h"
#include "services/text/text.h"
#include "tool/restore_options.h"

namespace {

// The limits quoted here are written out by hand, so a change to a check below, such as the 0 to
// 100 of --max-drop, must be made here too.
constexpr const char kHelp[] =
    "Usage: velmora-maint [OPTION]... [--] [TEST]\n"
    "Drop every Velmora user whose record date is a calendar month old or\n"
    "more, carry the other users and their score lines into new files, report\n"
    "each user on a framed 80x25 screen, and rotate the files of the current\n"
    "directory. It asks nothing and needs nobody at the terminal.\n"
    "\n"
    "  TEST           test mode, a real run that only pauses two to three\n"
    "                 seconds after every user: it drops users and rotates\n"
    "                 like any run\n"
    "  --archive DIR  after the rotation move this run's backups into\n"
    "                 DIR/YYYY-MM-DD/ (today; -2, -3, ... when taken) with\n"
    "                 dropped.csv (name, record date, line, reason),\n"
    "                 spared.csv and report.txt; backups an earlier run\n"
    "                 left here move first, into the folder of the day they\n"
    "                 were made. DIR is made when missing, relative to the\n"
    "                 current directory, and must be on its filesystem (else\n"
    "                 failure 74, on every run, before anything moves)\n"
    "  --max-drop PERCENT  when more than PERCENT (0 to 100) of the users\n"
    "                 read would be dropped, rename nothing, remove the new\n"
    "                 files and exit with 100 (a wrong clock drops everyone)\n"
    "  --keep N       with --archive: after the rotation keep the dated\n"
    "                 folders of the N most recent days of DIR, remove older\n"
    "  --compress     with --archive: store the archived backups as\n"
    "                 USER.TCR.gz and SCORE.TCR.gz\n"
    "  --spare FILE   carry the users named in FILE (one a line, # comments,\n"
    "                 any case) whatever their date\n"
    "  --memory SIZE  the memory budget of the run, in bytes or with K, M\n"
    "                 or G (1024, 1024^2, 1024^3); at least 21M. Score lines\n"
    "                 that do not fit go through temporary files (about 1.4\n"
    "                 times the score file on the disk). The default\n"
    "                 is the least of the control group's limit, the\n"
    "                 address space and data limits and the memory\n"
    "                 available, each less a quarter (at least 64M)\n"
    "  --temp-dir DIR  where the run's temporary files go instead of the\n"
    "                 current directory; they have no name, or lose it as\n"
    "                 soon as they are made. A DIR that cannot hold them is\n"
    "                 refused\n"
    "  --quiet        no progress line and no summary line\n"
    "  --syslog       also send the summary line to the system log (a line\n"
    "                 on standard error says when none listens)\n"
    "  --dry-run      run without changing a file: show the same report,\n"
    "                 then what would move and be renamed; what the run\n"
    "                 would write goes to files with no name, here or, where\n"
    "                 this directory cannot hold them (read access is\n"
    "                 enough), in --temp-dir or TMPDIR. The summary says\n"
    "                 'would rotate (dry run)'\n"
    "  --recover      finish a rotation that was interrupted (a kill or a\n"
    "                 power loss among its renames), one line per rename;\n"
    "                 says so and exits 0 when there is nothing to recover;\n"
    "                 with --dry-run only says what it would do\n"
    "  --restore NAME --from FOLDER  append the user NAME (any case; again\n"
    "                 for more) and its score lines from the backups of\n"
    "                 FOLDER, a dated folder of the archive (a path, or its\n"
    "                 name with --archive DIR), to the live files; the files\n"
    "                 from before go to DIR/YYYY-MM-DD-restore. A name not in\n"
    "                 the backup, in it twice, or live already is refused (2)\n"
    "  --restore-list FILE  the names of FILE (as for --spare, or a\n"
    "                 dropped.csv as it stands); --restore-date today writes\n"
    "                 today's date into the restored records\n"
    "  --undo FOLDER  make FOLDER's backups the live files again while the\n"
    "                 live files are those its run made (else 75); with\n"
    "                 --dry-run both say what they would do\n"
    "  -h, --help     display this help and exit\n"
    "  --version      output version information and exit\n"
    "  --             end of the options: the rest is the command tail\n"
    "Options come before TEST and may be combined. An unknown option, a bad\n"
    "value, or a word other than TEST before -- (such as 'dry-run' without\n"
    "its dashes) is refused with status 2 before any file is touched, with a\n"
    "'did you mean' for a near miss. --help and --version win over whatever\n"
    "else is on the line.\n"
    "\n"
    "Files, in the current directory, found without regard to case:\n"
    "  user.suc, score.suc  the live user and score files, read\n"
    "  USER.VLM, SCORE.VLM  the new files, made afresh, named when done\n"
    "  USER.TCR, SCORE.TCR  the backups; the live files are renamed to them,\n"
    "                       so the run fails with 58 when they already exist\n"
    "                       (use --archive DIR from cron)\n"
    "At the end USER.VLM and SCORE.VLM become the live USER.SUC and "
    "SCORE.SUC.\n"
    "A failure also says on standard error which file, user or limit of\n"
    "the process (memory, descriptors, file size) it met and what to do,\n"
    "and a run that read the user file ends there with one summary line,\n"
    "such as 'velmora-maint: 3 users read, 2 kept, 1 dropped, 3 score\n"
    "lines carried; rotated', and one line for each user dropped with a\n"
    "record date that is no date or after today (ten at most); none is\n"
    "written when standard error is the terminal the screen is drawn on.\n"
    "With standard output redirected and standard error a terminal, a\n"
    "progress line is shown there while the run reads the users.\n"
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
    "       holds the directory, or a rename was refused), 74 Rename across\n"
    "       disks, 75 Path/File access error (a link, FIFO or device\n"
    "       refused, or a rotation that was interrupted: run\n"
    "       velmora-maint --recover); the README lists them all\n"
    "  100  --max-drop held the rotation back; nothing was renamed\n"
    "  130  the run was broken off\n"
    "  255  any other failure\n"
    "\n"
    "Monthly with systemd, for /srv/velmora (options in\n"
    "/etc/default/velmora-maint):\n"
    "  systemctl enable --now velmora-maint@srv-velmora.timer\n"
    "\n"
    "Full documentation: man velmora-maint\n";

// Six digits on each side of the point keep `units` below 10^12 and `scale` at 10^6 at most, far
// inside 64 bits.
constexpr int kMaxDecimals = 6;
constexpr int kMaxWholeDigits = 6;
// The --keep refusal spells this number out in its text, so the two must change together.
constexpr int kMaxKeep = 9999;

}  // namespace

// Reads the percentage as an exact fraction units/scale, without floating point: "12.5" becomes
// 125/10. `cap` is written only on success, together with the text as typed, which later messages
// can quote.
bool parsePercentage(const std::string& text, DropCap* cap) {
  std::uint64_t units = 0;
  std::uint64_t scale = 1;
  bool point = false;
  int whole = 0;
  int decimals = 0;
  for (char c : text) {
    // Only the first point is taken here; a second one falls through to the digit test and is
    // refused, as are signs and spaces.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') {
      return false;
    }
    // Digits are counted separately on each side of the point, so leading zeros use up the whole
    // part's allowance: "000100" passes and "0000100" does not.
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
  // A text without digits, such as "" or ".", is refused here, while "5." and ".5" pass. The limit
  // is compared in scaled units: "100.01" is 10001 against 100 * 100 and is refused, "100.00" is
  // 10000 and passes.
  if (whole + decimals == 0 || units > 100 * scale) {
    return false;
  }
  *cap = DropCap{true, units, scale, text};
  return true;
}

namespace {

// One value for each meaning, not each spelling: -h and --help share one. A new option needs a
// value here, a row in kOptions and a case in parseOptions.
enum class OptionId : std::uint8_t {
  archive,
  compress,
  dryRun,
  help,
  keep,
  maxDrop,
  memory,
  quiet,
  recover,
  restore,
  restoreDate,
  restoreFrom,
  restoreList,
  spare,
  syslog,
  tempDir,
  undo,
  version
};

// Every option of the command line, for the parse and for "did you mean".
// `value` names what an option that takes one wants, for the refusal.
struct KnownOption {
  const char* name;
  OptionId id;
  // Null marks an option that takes no value. Otherwise the text completes "requires ...", so it
  // carries its own article.
  const char* value;
};
// The order matters only for hints: of two options equally close to a typed word, the earlier row
// is suggested.
constexpr KnownOption kOptions[] = {
    {"--archive", OptionId::archive, "a directory"},
    {"--compress", OptionId::compress, nullptr},
    {"--dry-run", OptionId::dryRun, nullptr},
    {"-h", OptionId::help, nullptr},
    {"--help", OptionId::help, nullptr},
    {"--keep", OptionId::keep, "a number"},
    {"--max-drop", OptionId::maxDrop, "a percentage"},
    {"--memory", OptionId::memory, "a size"},
    {"--quiet", OptionId::quiet, nullptr},
    {"--recover", OptionId::recover, nullptr},
    {"--from", OptionId::restoreFrom, "a folder"},
    {"--restore", OptionId::restore, "a name"},
    {"--restore-date", OptionId::restoreDate, "'today'"},
    {"--restore-list", OptionId::restoreList, "a file"},
    {"--spare", OptionId::spare, "a file"},
    {"--syslog", OptionId::syslog, nullptr},
    {"--temp-dir", OptionId::tempDir, "a directory"},
    {"--undo", OptionId::undo, "a folder"},
    {"--version", OptionId::version, nullptr},
};

// The match is exact, case included, and abbreviations are not accepted. The pointer leads into
// the static table, so it stays valid; null means the option is unknown.
const KnownOption* findOption(const std::string& name) {
  for (const KnownOption& known : kOptions) {
    if (name == known.name) {
      return &known;
    }
  }
  return nullptr;
}

// A word as it is compared for "did you mean": without leading dashes and
// spaces.
std::string_view bareWord(std::string_view text) {
  // A text of nothing but dashes and spaces makes the search return npos, which the minimum turns
  // into the text's size, so the result is empty and substr does not throw.
  return text.substr(std::min(text.find_first_not_of("- "), text.size()));
}

// "; did you mean --dry-run?" for a word a slip away from an option (or
// from TEST, for a word of the tail), or nothing. Short words need a close
// match: "x" is one letter from "h" without meaning it.
std::string didYouMean(const std::string& typed, bool orTest) {
  // Both sides are compared bare, so a tail word "dry-run" is at distance 0 from "--dry-run" and
  // gets the hint.
  std::string_view bare = bareWord(typed);
  std::size_t best = std::string::npos;
  std::string suggestion;
  auto consider = [&](std::string_view candidate, std::string_view shown) {
    std::size_t distance = editDistance(bare, bareWord(candidate));
    // One slip is allowed for every three letters, two at most: "h" allows 0, "keep" and "TEST" 1,
    // "dry-run" 2.
    std::size_t allowed =
        std::min<std::size_t>(2, bareWord(candidate).size() / 3);
    // `best` starts at the largest value, so any allowed candidate beats it; the strict comparison
    // then keeps the first of equals.
    if (distance <= allowed && distance < best) {
      best = distance;
      suggestion = shown;
    }
  };
  for (const KnownOption& known : kOptions) {
    consider(known.name, known.name);
  }
  if (orTest) {
    // TEST is considered last, so an option at the same distance is preferred.
    consider("TEST", "TEST");
  }
  return suggestion.empty() ? "" : "; did you mean " + suggestion + "?";
}

// Whether the tail the run would be handed switches test mode on: the
// words joined with spaces, as the run joins them.
bool isTestTail(const std::vector<std::string>& words) {
  // Leading empty words add no space, so {"", "TEST"} joins to "TEST", while {"TE", "ST"} gives
  // "TE ST" and is not test mode.
  std::string tail;
  for (const std::string& word : words) {
    tail += (tail.empty() ? "" : " ") + word;
  }
  return commandTailOf(tail) == "TEST";
}

// What is wrong with a tail given without `--`, or "" when it is none or
// TEST. Any other word would be ignored by the run, so a forgotten pair of
// dashes (`dry-run`) would purge for real.
std::string tailError(const std::vector<std::string>& words) {
  // Words that are all empty count as no tail at all, as when a script passes an unset variable in
  // quotes.
  bool anything = false;
  for (const std::string& word : words) {
    anything = anything || !word.empty();
  }
  if (!anything || isTestTail(words)) {
    return "";
  }
  // The joined tail is already known to be wrong; this pass finds the first word to blame. Leading
  // empty words are skipped and one TEST is let through, so for "TEST dry-run" the message names
  // 'dry-run' and adds "after TEST".
  bool seenTest = false;
  for (const std::string& word : words) {
    if (word.empty() && !seenTest) {
      continue;
    }
    if (!seenTest && commandTailOf(word) == "TEST") {
      seenTest = true;
      continue;
    }
    // Once TEST has been seen it is no longer offered as a hint, since a second one would be
    // refused too.
    std::string hint = didYouMean(word, !seenTest);
    return "unexpected word '" + word + "'" + (seenTest ? " after TEST" : "") +
           (hint.empty() ? ": the only word taken is TEST (after -- the "
                           "rest is passed as it stands)"
                         : hint);
  }
  return "";
}

}  // namespace

// Returns on the first problem found from left to right, so a line with several slips reports one
// of them. Callers must look at `action` first: in a refused result the fields set by earlier
// options keep their values.
ToolOptions parseOptions(const std::vector<std::string>& arguments) {
  ToolOptions options;
  // Sets the shared `options` and hands back a copy, so each check can end the parse in a single
  // return.
  auto refuse = [&options](std::string why) {
    options.action = ToolAction::refused;
    options.error = std::move(why);
    options.arguments.clear();
    return options;
  };
  // Help and version touch nothing, so they win over whatever else is on
  // the line, a slip included; after `--` they are words of the tail.
  bool help = false;
  bool version = false;
  // This pass does not tell options from their values, so "--archive --help" shows the help
  // instead of complaining about the directory.
  for (const std::string& argument : arguments) {
    if (argument == "--") {
      break;
    }
    help = help || argument == "--help" || argument == "-h";
    version = version || argument == "--version";
  }
  if (help || version) {
    // Help wins when both are given. The other fields still have their defaults, as nothing else
    // has been read yet.
    options.action = help ? ToolAction::help : ToolAction::version;
    return options;
  }

  bool dryRun = false;
  bool recover = false;
  std::size_t i = 0;
  bool endedByDashes = false;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The first word without a dash, an empty one included, starts the tail; `i` stays on it for
    // the checks after the loop.
    if (argument.empty() || argument[0] != '-') {
      break;
    }
    if (argument == "--") {
      // Steps over the dashes themselves, so that the tail starts with the word after them.
      ++i;
      endedByDashes = true;
      break;
    }
    std::string name = argument;
    std::string value;
    bool hasValue = false;
    // Only the long form is split, and at the first '=': "--archive=a=b" gives the value "a=b",
    // while "-h=1" stays whole and is refused as unknown.
    if (std::size_t equals = argument.find('=');
        argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    const KnownOption* known = findOption(name);
    if (known == nullptr) {
      return refuse("unknown option '" + name + "'" + didYouMean(name, false));
    }
    // `hasValue` and not the value's text decides, so "--quiet=" is refused as well.
    if (known->value == nullptr && hasValue) {
      return refuse("option '" + name + "' takes no value");
    }
    if (known->value != nullptr && !hasValue) {
      if (i + 1 == arguments.size()) {
        return refuse("option '" + name + "' requires " + known->value);
      }
      // Takes the next word whatever it looks like and moves `i` past it, so it is not parsed
      // again as an option. "--max-drop -5" therefore reaches the percentage check, which refuses
      // the dash.
      value = arguments[++i];
    }
    switch (known->id) {
      case OptionId::archive:
      case OptionId::tempDir: {
        // A forgotten directory must not swallow the next option.
        std::string shown = known->name;
        // Only a value given as a separate word is held to this; "--archive=-old" says plainly
        // that the dash is meant.
        if (!hasValue && !value.empty() && value[0] == '-') {
          return refuse("option '" + shown + "' requires a directory, not '" +
                        value + "' (write " + shown +
                        "=DIR for a name that begins with '-')");
        }
        // Catches "--archive=" and an empty quoted word. An empty string in these fields means the
        // option was not given, so it must not be stored as a value.
        if (value.empty()) {
          return refuse("option '" + shown + "' requires a directory, not ''");
        }
        (known->id == OptionId::archive ? options.archiveDirectory
                                        : options.tempDirectory) = value;
        break;
      }
      case OptionId::memory: {
        MemoryOption memory = readMemoryOption(value);
        // The reader of the size words its own refusal; an empty one means `bytes` can be used.
        if (!memory.refusal.empty()) {
          return refuse(memory.refusal);
        }
        options.memory = memory.bytes;
        break;
      }
      case OptionId::maxDrop:
        if (!parsePercentage(value, &options.maxDrop)) {
          return refuse("invalid --max-drop '" + value +
                        "': give a percentage from 0 to 100");
        }
        break;
      case OptionId::spare:
        if (value.empty()) {
          return refuse("option '--spare' requires a file, not ''");
        }
        options.spareFile = value;
        break;
      case OptionId::keep: {
        // A character that is no digit, or a number already past the limit, sets `keep` to 10000,
        // and from there it can only stay: "12x4" goes 1, 12, 10000, 10000. This also stops a long
        // row of digits from overflowing, since nothing above 9999 is multiplied again.
        int keep = 0;
        for (char c : value) {
          keep = c >= '0' && c <= '9' && keep <= kMaxKeep
                     ? keep * 10 + (c - '0')
                     : kMaxKeep + 1;
        }
        // An empty value leaves `keep` at 0 and is refused with the rest. The field's 0 can
        // therefore stand for "not given" in the check for --archive below.
        if (keep < 1 || keep > kMaxKeep) {
          return refuse("invalid --keep '" + value +
                        "': give a number of folders from 1 to 9999");
        }
        options.keep = keep;
        break;
      }
      case OptionId::restore:
      case OptionId::restoreDate:
      case OptionId::restoreFrom:
      case OptionId::restoreList:
      case OptionId::undo:
        // The restore options are stored and checked one by one in their own helper, with the name
        // as the table spells it; how they combine is judged after the loop.
        if (std::string why = takeRestoreOption(&options, known->name, value);
            !why.empty()) {
          return refuse(why);
        }
        break;
      case OptionId::compress:
        options.compress = true;
        break;
      case OptionId::quiet:
        options.quiet = true;
        break;
      case OptionId::dryRun:
        // Kept in a local, like `recover`, because its meaning depends on the other options: it
        // can end up as a dry restore, a dry recovery or a plain preview.
        dryRun = true;
        break;
      case OptionId::recover:
        recover = true;
        break;
      case OptionId::syslog:
        options.syslog = true;
        break;
      case OptionId::help:
      case OptionId::version:
        break;  // taken above
    }
  }
  if (!endedByDashes) {
    // An option after a word of the tail is a slip that must not become a
    // real run; after `--` the tail is taken as it stands.
    for (std::size_t j = i; j < arguments.size(); ++j) {
      // "TEST --dry-run" stops here; otherwise the option would only be a word of the tail and the
      // preview would be lost.
      if (!arguments[j].empty() && arguments[j][0] == '-') {
        return refuse("option '" + arguments[j] +
                      "' must come before the command tail (after -- it is "
                      "part of the tail)");
      }
    }
    // `i` is still the index of the first word that was not taken as an option, so exactly the
    // tail is checked.
    std::string wrong = tailError(std::vector<std::string>(
        arguments.begin() + static_cast<long>(i), arguments.end()));
    if (!wrong.empty()) {
      return refuse(wrong);
    }
  }
  // Retention and compression act on the archive alone.
  if ((options.keep > 0 || options.compress) &&
      options.archiveDirectory.empty()) {
    // With both options given and no archive, the message names --keep only.
    return refuse(std::string("option '") +
                  (options.keep > 0 ? "--keep" : "--compress") +
                  "' needs --archive DIR");
  }
  // Restoring and undoing leave here, before a tail is stored or another action chosen. The last
  // argument of restoreRefusal tells whether any words are left over, including those after `--`.
  if (restoreAsked(options)) {
    std::string refusal =
        restoreRefusal(options, recover, i != arguments.size());
    if (!refusal.empty()) {
      return refuse(refusal);
    }
    options.dryRestore = dryRun;
    // A folder to undo decides the action; the other restore options lead to a restore.
    options.action =
        options.undoFolder.empty() ? ToolAction::restore : ToolAction::undo;
    return options;
  }
  // The words are stored separately, as typed, and include empty ones.
  options.arguments.assign(arguments.begin() + static_cast<long>(i),
                           arguments.end());
  // --recover outranks --dry-run in the choice of action, so the wish for a preview is passed on
  // in its own flag. With both given the action is `recover` and `dryRecover` is true.
  options.dryRecover = recover && dryRun;
  options.action = recover  ? ToolAction::recover
                   : dryRun ? ToolAction::dryRun
                            : ToolAction::run;
  return options;
}

std::string helpText() {
  return kHelp;
}

std::string versionText() {
  // The literals are joined at compile time, so the build must define VELMORA_VERSION as a quoted
  // string.
  return "velmora-maint " VELMORA_VERSION "\n";
}
