/*
 * Pins down the command line parser, the help and version texts, and the sentences a dry run
 * prints. The larger tests walk tables: a row goes through parseOptions, parsePercentage or
 * describeRotation, and the result is compared with what the row expects. Messages are compared as
 * whole strings, so their wording is part of the contract and a change of text has to be made here
 * too. A refused command line comes back as an ordinary result with an action and an error text,
 * which lets the tables check refusals without looking at output or exit statuses.
 */
#include "tool/options.h"

#include <cstdint>
#include <regex>
#include <string>

#include "gtest/gtest.h"
#include "tool/dry_run.h"

namespace {

using Arguments = std::vector<std::string>;

// Puts each argument in brackets so that a failing row shows where arguments begin and end: {"",
// "TEST"} becomes [][TEST], and the leading spaces of "  Test" stay visible. An empty command line
// gives an empty string.
std::string shown(const Arguments& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += "[" + argument + "]";
  }
  return text;
}

// Checks the accepted command lines in two steps: the table compares action and tail for many
// combinations, and the single calls after it look at the option fields the table has no column
// for.
TEST(OptionsTest, OptionsComeFirstAndMayBeCombined) {
  struct Case {
    Arguments arguments;
    ToolAction action;
    // What must be left in ToolOptions::arguments. A run or dry run gets the words after the
    // options, without the `--` itself; help, version and refused rows expect nothing, even where
    // a TEST was given.
    Arguments tail;
  };
  // An empty word passes without `--` and does not use up the place of TEST: {"", "TEST"} keeps
  // both. In {"-x", "--", "--help"} the --help comes too late to win, as it belongs to the tail,
  // so the unknown -x decides and the line is refused.
  const Case kCases[] = {
      {{}, ToolAction::run, {}},
      {{"TEST"}, ToolAction::run, {"TEST"}},
      {{"test"}, ToolAction::run, {"test"}},
      {{"  Test"}, ToolAction::run, {"  Test"}},
      {{""}, ToolAction::run, {""}},
      {{"--help"}, ToolAction::help, {}},
      {{"-h"}, ToolAction::help, {}},
      {{"--version"}, ToolAction::version, {}},
      {{"--dry-run"}, ToolAction::dryRun, {}},
      {{"--dry-run", "test"}, ToolAction::dryRun, {"test"}},
      // Help and version touch nothing, whatever else is asked.
      {{"--dry-run", "--help"}, ToolAction::help, {}},
      {{"--help", "TEST"}, ToolAction::help, {}},
      {{"--version", "-h"}, ToolAction::help, {}},
      {{"--version", "--dry-run"}, ToolAction::version, {}},
      // ... slips and stray words included.
      {{"--help", "-x"}, ToolAction::help, {}},
      {{"-x", "--help"}, ToolAction::help, {}},
      {{"-x", "--version"}, ToolAction::version, {}},
      {{"dry-run", "--version"}, ToolAction::version, {}},
      {{"--max-drop", "abc", "-h"}, ToolAction::help, {}},
      {{"--archive", "--help"}, ToolAction::help, {}},
      {{"TEST", "--help"}, ToolAction::help, {}},
      // `--` ends the options; what follows is the tail as it stands.
      {{"--", "-x"}, ToolAction::run, {"-x"}},
      {{"--dry-run", "--", "--help"}, ToolAction::dryRun, {"--help"}},
      {{"--"}, ToolAction::run, {}},
      {{"--", "dry-run"}, ToolAction::run, {"dry-run"}},
      {{"--", "test", "me"}, ToolAction::run, {"test", "me"}},
      {{"-x", "--", "--help"}, ToolAction::refused, {}},
      {{"", "TEST"}, ToolAction::run, {"", "TEST"}},
      {{"--archive", "old", "TEST"}, ToolAction::run, {"TEST"}},
      {{"--dry-run", "--archive=/srv/a"}, ToolAction::dryRun, {}},
  };
  for (const Case& c : kCases) {
    // The expectations below sit on the same lines for every row, so the trace is what tells which
    // command line failed.
    SCOPED_TRACE(shown(c.arguments));
    ToolOptions options = parseOptions(c.arguments);
    EXPECT_EQ(options.action, c.action);
    EXPECT_EQ(options.arguments, c.tail);
    // Ties two fields together: an error text is present exactly when the line is refused. Both
    // sides are true for an accepted row and both false for a refused one.
    EXPECT_EQ(options.error == "", c.action != ToolAction::refused);
  }
  // The table has this same command line but checks only that "old" stays out of the tail; here it
  // must also have reached its field.
  EXPECT_EQ(parseOptions({"--archive", "old", "TEST"}).archiveDirectory, "old");
  EXPECT_EQ(
      parseOptions({"--archive=/srv/a", "--archive", "b"}).archiveDirectory,
      "b")
      << "the last one counts";
  // With '=' a value may begin with '-'. The two-argument form refuses such a directory, as a row
  // of the next test shows, so this is the one way to name it.
  EXPECT_EQ(parseOptions({"--archive=-old"}).archiveDirectory, "-old");
  // Mixes both ways of giving a value with plain flags. --keep and --compress are accepted only
  // because --archive is there as well; alone they are refused.
  ToolOptions all = parseOptions({"--archive", "a", "--spare", "list",
                                  "--keep=6", "--compress", "--quiet", "TEST"});
  EXPECT_EQ(all.action, ToolAction::run);
  EXPECT_EQ(all.spareFile, "list");
  EXPECT_EQ(all.keep, 6);
  EXPECT_TRUE(all.compress);
  EXPECT_TRUE(all.quiet);
  EXPECT_EQ(all.arguments, Arguments{"TEST"});
  EXPECT_EQ(all.memory, 0u) << "the default budget is the run's to find";
  EXPECT_EQ(all.tempDirectory, "");
  ToolOptions spill =
      parseOptions({"--memory", "64M", "--temp-dir=/var/tmp", "--dry-run"});
  EXPECT_EQ(spill.action, ToolAction::dryRun);
  // 64M is 64 * 2^20 = 67108864 bytes. The 64-bit literal does the shift in the type of the field.
  EXPECT_EQ(spill.memory, std::uint64_t{64} << 20);
  EXPECT_EQ(spill.tempDirectory, "/var/tmp");
  // The lower-case 2g is a valid size too, or the line would be refused before the second value
  // counted. 21M is 22020096 bytes and sits right on the limit: the next test has 20M refused.
  EXPECT_EQ(parseOptions({"--memory=2g", "--memory", "21M"}).memory,
            std::uint64_t{21} << 20)
      << "the last one counts, and the smallest that works is taken";
  EXPECT_EQ(parseOptions({"--temp-dir=-spill"}).tempDirectory, "-spill");
  // Unlike --archive, where a later value replaces the earlier one, each --restore adds a name.
  // --dry-run does not change the action to dryRun here: it stays restore and dryRestore is set,
  // so a caller has to look at both.
  ToolOptions restore =
      parseOptions({"--restore", "Anna", "--restore=bob", "--from", "f",
                    "--restore-date=today", "--dry-run", "--archive", "a"});
  EXPECT_EQ(restore.action, ToolAction::restore);
  // The extra parentheses keep the comma of the braced list from splitting the macro's arguments.
  EXPECT_EQ(restore.restoreNames, (Arguments{"Anna", "bob"}));
  EXPECT_EQ(restore.restoreFrom, "f");
  EXPECT_TRUE(restore.restoreToday);
  EXPECT_TRUE(restore.dryRestore);
  EXPECT_EQ(restore.archiveDirectory, "a");
  // A list file alone is enough to choose a restore and to satisfy --from; no --restore NAME is
  // needed beside it.
  ToolOptions listed = parseOptions({"--restore-list", "d.csv", "--from", "f"});
  EXPECT_EQ(listed.action, ToolAction::restore);
  EXPECT_EQ(listed.restoreList, "d.csv");
  EXPECT_FALSE(listed.dryRestore);
  // --undo carries its folder as its own value and needs no --from.
  ToolOptions undo = parseOptions({"--undo", "arch/2027-01-01"});
  EXPECT_EQ(undo.action, ToolAction::undo);
  EXPECT_EQ(undo.undoFolder, "arch/2027-01-01");
}

// Checks one message per refused line, which also fixes what is reported first when several things
// are wrong. {"--restore-date", "yesterday"} lacks its --restore as well, yet the bad value is
// what gets named.
TEST(OptionsTest, TyposAndBadValuesAreRefusedWithWhatIsWrong) {
  struct Case {
    Arguments arguments;
    // The full text expected in ToolOptions::error. An unknown option is quoted without its value:
    // --arhcive=old is reported as '--arhcive'.
    const char* error;
  };
  // Options differ in how they treat a next argument that begins with '-'. --archive and
  // --temp-dir take it for a forgotten value, while --keep and --memory read it and call it
  // invalid, so "--keep -1" complains about the number. A size without a letter counts bytes,
  // which is why 512 is too small rather than malformed. Suggestions ignore case and the number of
  // dashes (--HELP, -syslog), but a word that is not close to a known one, such as --verbose, gets
  // none.
  const Case kCases[] = {
      {{"--dryrun"}, "unknown option '--dryrun'; did you mean --dry-run?"},
      {{"-n"}, "unknown option '-n'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-"}, "unknown option '-'"},
      {{"-v"}, "unknown option '-v'"},
      {{"--HELP"}, "unknown option '--HELP'; did you mean --help?"},
      {{"-hv"}, "unknown option '-hv'"},
      {{"--arhcive=old"},
       "unknown option '--arhcive'; did you mean --archive?"},
      {{"--max_drop", "5"},
       "unknown option '--max_drop'; did you mean --max-drop?"},
      {{"-syslog"}, "unknown option '-syslog'; did you mean --syslog?"},
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"--dry-run=yes"}, "option '--dry-run' takes no value"},
      {{"--archive"}, "option '--archive' requires a directory"},
      {{"--archive="}, "option '--archive' requires a directory, not ''"},
      {{"--archive", ""}, "option '--archive' requires a directory, not ''"},
      // A forgotten value must not swallow the next option.
      {{"--archive", "--dry-run"},
       "option '--archive' requires a directory, not '--dry-run' (write "
       "--archive=DIR for a name that begins with '-')"},
      {{"--dry-run", "-n", "TEST"}, "unknown option '-n'"},
      // Misplaced after the tail: a slip, not a tail.
      {{"TEST", "--dry-run"},
       "option '--dry-run' must come before the command tail (after -- it is "
       "part of the tail)"},
      {{"TEST", "-n"},
       "option '-n' must come before the command tail (after -- it is part "
       "of the tail)"},
      {{"--spare"}, "option '--spare' requires a file"},
      {{"--spare="}, "option '--spare' requires a file, not ''"},
      {{"--archive", "a", "--keep"}, "option '--keep' requires a number"},
      {{"--archive", "a", "--keep", "0"},
       "invalid --keep '0': give a number of folders from 1 to 9999"},
      {{"--archive", "a", "--keep=10000"},
       "invalid --keep '10000': give a number of folders from 1 to 9999"},
      {{"--archive", "a", "--keep", "-1"},
       "invalid --keep '-1': give a number of folders from 1 to 9999"},
      {{"--archive", "a", "--keep", "6x"},
       "invalid --keep '6x': give a number of folders from 1 to 9999"},
      {{"--archive", "a", "--keep", "99999999999999999999"},
       "invalid --keep '99999999999999999999': give a number of folders from "
       "1 to 9999"},
      // Retention and compression act on the archive alone.
      {{"--keep", "6"}, "option '--keep' needs --archive DIR"},
      {{"--compress"}, "option '--compress' needs --archive DIR"},
      {{"--quiet=yes"}, "option '--quiet' takes no value"},
      {{"--memory"}, "option '--memory' requires a size"},
      {{"--memory", "512"},
       "--memory 512 is too small: the smallest that works is 21M"},
      {{"--memory=20M"},
       "--memory 20M is too small: the smallest that works is 21M"},
      {{"--memory", "64MB"},
       "invalid --memory '64MB': give a size such as 512M (K, M, G count "
       "1024, 1024^2, 1024^3 bytes)"},
      {{"--memory", "-1"},
       "invalid --memory '-1': give a size such as 512M (K, M, G count "
       "1024, 1024^2, 1024^3 bytes)"},
      {{"--memroy", "64M"},
       "unknown option '--memroy'; did you mean --memory?"},
      {{"--temp-dir"}, "option '--temp-dir' requires a directory"},
      {{"--temp-dir="}, "option '--temp-dir' requires a directory, not ''"},
      {{"--temp-dir", "--quiet"},
       "option '--temp-dir' requires a directory, not '--quiet' (write "
       "--temp-dir=DIR for a name that begins with '-')"},
      // A word other than TEST would be ignored by the run: the purge would
      // go ahead with the dashes of --dry-run forgotten.
      {{"dry-run"}, "unexpected word 'dry-run'; did you mean --dry-run?"},
      {{"  DRYRUN"}, "unexpected word '  DRYRUN'; did you mean --dry-run?"},
      {{"--syslog", "archive", "old"},
       "unexpected word 'archive'; did you mean --archive?"},
      {{"help"}, "unexpected word 'help'; did you mean --help?"},
      {{"TSET"}, "unexpected word 'TSET'; did you mean TEST?"},
      {{"now"},
       "unexpected word 'now': the only word taken is TEST (after -- the "
       "rest is passed as it stands)"},
      {{"\tTEST"}, "unexpected word '\tTEST'; did you mean TEST?"},
      {{"TESTING"},
       "unexpected word 'TESTING': the only word taken is TEST (after -- the "
       "rest is passed as it stands)"},
      {{"TEST", "me"},
       "unexpected word 'me' after TEST: the only word taken is TEST (after "
       "-- the rest is passed as it stands)"},
      {{"test", "dry-run"},
       "unexpected word 'dry-run' after TEST; did you mean --dry-run?"},
      {{"TEST", "TEST"},
       "unexpected word 'TEST' after TEST: the only word taken is TEST "
       "(after -- the rest is passed as it stands)"},
      // A restore without its folder, or with what it cannot go with.
      {{"--restore", "anna"}, "option '--restore' needs --from FOLDER"},
      {{"--from", "arch/2027-01-01"},
       "option '--from' needs --restore NAME or --restore-list FILE"},
      {{"--restore-date", "today", "--undo", "a"},
       "option '--restore-date' needs --restore NAME"},
      {{"--restore-date", "yesterday"},
       "invalid --restore-date 'yesterday': the only date it takes is "
       "'today'"},
      {{"--restore", "a", "--from", "f", "--undo", "f"},
       "options '--restore' and '--undo' go apart"},
      {{"--restore", "a", "--from", "f", "--spare", "s"},
       "option '--spare' is for a maintenance run, not for '--restore' or "
       "'--undo'"},
      {{"--undo", "f", "--archive", "a", "--compress"},
       "option '--compress' is for a maintenance run, not for '--restore' "
       "or '--undo'"},
      {{"--undo", "f", "--max-drop", "5"},
       "option '--max-drop' is for a maintenance run, not for '--restore' "
       "or '--undo'"},
      {{"--recover", "--undo", "f"},
       "option '--recover' goes alone, without '--restore' or '--undo'"},
      {{"--undo", "f", "TEST"},
       "'--restore' and '--undo' take no command tail"},
      {{"--undo="}, "option '--undo' requires a folder, not ''"},
      {{"--restore", "", "--from", "f"},
       "option '--restore' requires a name, not ''"},
      {{"--restore-list", ""},
       "option '--restore-list' requires a file, not ''"},
      {{"--restor", "a"}, "unknown option '--restor'; did you mean --restore?"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(shown(c.arguments));
    ToolOptions options = parseOptions(c.arguments);
    EXPECT_EQ(options.action, ToolAction::refused);
    EXPECT_EQ(options.error, c.error);
    // No tail may be left, even for rows that contain TEST, so code that looked at the arguments
    // alone would find nothing of a refused line to pass on.
    EXPECT_TRUE(options.arguments.empty());
  }
}

// A percentage is held as a whole number over a power of ten, so "12.5" is exactly 125/10 and no
// rounding comes in. The first table checks that form, the list after it the texts that must fail,
// and the rest how parseOptions passes the value or the refusal on.
TEST(OptionsTest, MaxDropTakesAPercentageFromZeroToHundred) {
  struct Case {
    const char* text;
    // The digits with the point taken out; leading zeros add nothing, so "0100" gives 100.
    std::uint64_t units;
    // Ten to the power of the decimals written. Trailing zeros count: "100.000" gives 100000 over
    // 1000, not 100 over 1, and "50." has no decimals and so a scale of 1.
    std::uint64_t scale;
  };
  const Case kGood[] = {{"0", 0, 1},
                        {"50", 50, 1},
                        {"100", 100, 1},
                        {"12.5", 125, 10},
                        {".5", 5, 10},
                        {"50.", 50, 1},
                        {"0100", 100, 1},
                        {"99.999999", 99999999, 1000000},
                        {"100.000", 100000, 1000}};
  for (const Case& c : kGood) {
    SCOPED_TRACE(c.text);
    DropCap cap;
    // Ends the test on failure, because the checks below would otherwise compare a cap that was
    // never filled.
    ASSERT_TRUE(parsePercentage(c.text, &cap));
    EXPECT_TRUE(cap.set);
    EXPECT_EQ(cap.units, c.units);
    EXPECT_EQ(cap.scale, c.scale);
    // The text stays as typed, so "0100" is not shortened although its units are 100.
    EXPECT_EQ(cap.text, c.text);
  }
  // Several of these lie just past a limit: 100.1 and 101 are above the range, 0.1234567 has seven
  // decimals, and the twenty nines do not fit in 64 bits. A lone "." has no digit at all, whereas
  // ".5" and "50." have one on one side and pass.
  for (const char* bad :
       {"", "-1", "+5", "abc", "100.1", "101", "1e2", ".", "5%", "1.2.3",
        "0.1234567", "99999999999999999999", " 5", "5 "}) {
    SCOPED_TRACE(bad);
    DropCap cap;
    EXPECT_FALSE(parsePercentage(bad, &cap));
    // A failed read must leave the cap unset, so that a caller does not take a half-read value for
    // a limit.
    EXPECT_FALSE(cap.set);
  }

  ToolOptions options = parseOptions({"--max-drop", "50", "--syslog", "TEST"});
  EXPECT_EQ(options.action, ToolAction::run);
  EXPECT_EQ(options.maxDrop.units, 50u);
  EXPECT_TRUE(options.syslog);
  EXPECT_EQ(options.arguments, std::vector<std::string>{"TEST"});
  EXPECT_EQ(parseOptions({"--max-drop=12.5"}).maxDrop.text, "12.5");
  // Without the option the cap is unset, which is different from "--max-drop 0": that one is set,
  // with units of 0.
  EXPECT_FALSE(parseOptions({}).maxDrop.set);
  EXPECT_FALSE(parseOptions({}).syslog);
  // Each element spells out its type because a bare nested brace list would give the loop no
  // element type to deduce. The last row shows --max-drop reading a following option as its value
  // and calling it invalid, where --archive says that a directory is required.
  for (const Arguments& bad :
       {Arguments{"--max-drop", "-1"}, Arguments{"--max-drop", "abc"},
        Arguments{"--max-drop=-1"}, Arguments{"--max-drop", "--dry-run"}}) {
    SCOPED_TRACE(bad.back());
    ToolOptions refused = parseOptions(bad);
    EXPECT_EQ(refused.action, ToolAction::refused);
    // Cuts the value out of the last argument as the message should quote it: "--max-drop=-1"
    // gives "-1", while "abc" has no '=' and is taken from position 0, whole.
    std::string value = bad.back().substr(
        bad.back().find('=') == std::string::npos ? 0
                                                  : bad.back().find('=') + 1);
    EXPECT_EQ(refused.error, "invalid --max-drop '" + value +
                                 "': give a percentage from 0 to 100");
  }
  // With nothing after it the option is reported as lacking a value, not as having an invalid one.
  EXPECT_EQ(parseOptions({"--max-drop"}).error,
            "option '--max-drop' requires a percentage");
  EXPECT_EQ(parseOptions({"--syslog=yes"}).error,
            "option '--syslog' takes no value");
}

TEST(OptionsTest, VersionNamesTheToolAndItsVersion) {
  // The form scripts and packagers read: the name, a space, a dotted
  // version, one line.
  std::string text = versionText();
  // regex_match has to cover the whole text, so a missing line end or a second line fails as well
  // as a wrong name.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("velmora-maint [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << text;
  // The pattern accepts any three numbers; this check ties them to the version compiled in.
  EXPECT_NE(text.find(VELMORA_VERSION), std::string::npos)
      << "the version the build was given";
}

TEST(OptionsTest, HelpTellsTheFilesKeysAndExitStatuses) {
  std::string help = helpText();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the text begins with the usage line.
  EXPECT_EQ(help.rfind("Usage: velmora-maint", 0), 0u);
  // Each of these has to appear somewhere in the text; neither the order nor the wording around
  // them is fixed, so the help can be rephrased freely as long as they stay.
  for (const char* needed :
       {"--dry-run", "--help",   "--version",  "--archive", "--max-drop",
        "--syslog",  "--memory", "--temp-dir", "-h,",       "user.suc",
        "score.suc", "USER.VLM", "SCORE.VLM",  "USER.TCR",  "SCORE.TCR",
        "Ctrl+C",    "Ctrl+S",   "Ctrl+P",     "SIGTERM",   "VELMORA_PRINTER",
        "130",       "255",      "58"}) {
    EXPECT_NE(help.find(needed), std::string::npos) << needed;
  }
  EXPECT_EQ(help.find('\r'), std::string::npos) << "LF lines for a shell";
}

TEST(DryRunTest, DescribesTheFoldersAndMovesOfTheArchive) {
  // Folders are told before the moves into them, and both in the order they were passed in.
  EXPECT_EQ(
      describeArchive({"/srv/old", "/srv/old/2027-02-01"},
                      {{"USER.TCR", "/srv/old/2027-02-01/USER.TCR"}}),
      (std::vector<std::string>{
          "dry run: folder /srv/old would be made",
          "dry run: folder /srv/old/2027-02-01 would be made",
          "dry run: USER.TCR would move to /srv/old/2027-02-01/USER.TCR"}));
  // With nothing to archive there is no line at all, whereas describeRotation says in words that
  // nothing would be renamed.
  EXPECT_TRUE(describeArchive({}, {}).empty());
}

TEST(DryRunTest, DescribesTheRenamesAndTheFilesLeft) {
  struct Case {
    const char* what;
    // Old and new name of each rename; the lines must come out in this order.
    std::vector<std::pair<std::string, std::string>> renames;
    // The files with their sizes, all told in one line. The sizes 0, 1 and 9 in the first row
    // cover the singular "1 byte" and the plural on both sides of it.
    std::vector<DryRunFile> after;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"the whole rotation",
       {{"user.suc", "USER.TCR"},
        {"USER.VLM", "USER.SUC"},
        {"score.suc", "SCORE.TCR"},
        {"SCORE.VLM", "SCORE.SUC"}},
       {{"SCORE.SUC", 1}, {"SCORE.TCR", 9}, {"USER.SUC", 0}, {"USER.TCR", 90}},
       {"dry run: user.suc would become USER.TCR",
        "dry run: USER.VLM would become USER.SUC",
        "dry run: score.suc would become SCORE.TCR",
        "dry run: SCORE.VLM would become SCORE.SUC",
        "dry run: the files would then be SCORE.SUC (1 byte), SCORE.TCR (9 "
        "bytes), USER.SUC (0 bytes), USER.TCR (90 bytes)",
        "dry run: no file of this directory was changed"}},
      {"a failure before the renames",
       {},
       {{"USER.VLM", 0}},
       {"dry run: nothing would be renamed",
        "dry run: the files would then be USER.VLM (0 bytes)",
        "dry run: no file of this directory was changed"}},
      {"no file at all",
       {},
       {},
       {"dry run: nothing would be renamed",
        "dry run: the files would then be none",
        "dry run: no file of this directory was changed"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describeRotation(c.renames, c.after), c.lines);
  }
}

}  // namespace
