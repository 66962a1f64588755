// The tool's command line, end to end: --help and --version touch nothing,
// a command line with a typo is refused before any file is touched, and
// -- passes the rest as the tail.
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/options_kit.h"

namespace {

// Runs the tool on throwaway directories and checks how it reads its command line. Help and
// version requests must succeed and leave the files unchanged, and malformed lines must be refused
// with an exact complaint. The last test covers what follows a double dash and how options
// combine. Where nothing may change, a snapshot taken before the run is compared with one taken
// after it.
TEST(OptionsE2eTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    const char* option;
    std::string begins;
  };
  const Case kCases[] = {
      {"--help", "Usage: velmora-maint [OPTION]... [--] [TEST]\n"},
      {"-h", "Usage: velmora-maint [OPTION]... [--] [TEST]\n"},
      {"--version", std::string("velmora-maint ") + VELMORA_VERSION + "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.option);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    Files before = dir.snapshot();

    RunResult result = dir.run({c.option});

    EXPECT_EQ(result.status, 0);
    // Searching backwards from position 0 can match only at the very start, so 0 means the output
    // begins with the text; anything else gives npos.
    EXPECT_EQ(result.output.rfind(c.begins, 0), 0u) << result.output;
    EXPECT_EQ(dir.snapshot(), before);
  }

  TestDirectory empty;
  // With no live files present, success here shows that --version does not need them.
  EXPECT_EQ(empty.run({"--version"}).status, 0);
  EXPECT_TRUE(empty.snapshot().empty()) << "no file is created";
}

TEST(OptionsE2eTest, TyposAreRefusedBeforeAnyFileIsTouched) {
  struct Case {
    std::vector<std::string> arguments;
    const char* complaint;
  };
  // Rows with several words check which one gets the blame: in --max-drop 50 dryrun, the 50 is
  // taken as the option's value, so the complaint names dryrun.
  const Case kCases[] = {
      {{"--dryrun"}, "unknown option '--dryrun'; did you mean --dry-run?"},
      {{"-n"}, "unknown option '-n'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--dry-run", "-n"}, "unknown option '-n'"},
      // The dashes forgotten: the run would ignore the word and purge.
      {{"dry-run"}, "unexpected word 'dry-run'; did you mean --dry-run?"},
      {{"--max-drop", "50", "dryrun"},
       "unexpected word 'dryrun'; did you mean --dry-run?"},
      {{"now"},
       "unexpected word 'now': the only word taken is TEST (after -- the "
       "rest is passed as it stands)"},
      {{"TEST", "me"},
       "unexpected word 'me' after TEST: the only word taken is TEST (after "
       "-- the rest is passed as it stands)"},
      {{"--version=2"}, "option '--version' takes no value"},
      {{"TEST", "--dry-run"},
       "option '--dry-run' must come before the command tail (after -- it is "
       "part of the tail)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.complaint);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    // A leftover under a new file's name gives a run that wrongly started something to overwrite
    // or remove.
    dir.write("USER.VLM", "left over\r\n");
    expectRefusedTouchingNothing(dir, c.arguments, c.complaint);
  }
}

TEST(OptionsE2eTest, DoubleDashPassesTheRestAsTheTailAndOptionsCombine) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  Files live = liveFiles();

  // -x after -- is only a tail that is not TEST: a normal run.
  RunResult tail = dir.run({"--", "-x"});
  EXPECT_EQ(tail.status, 0) << tail.errors;
  // The old user file's bytes under the backup name prove that a real run took place.
  EXPECT_EQ(dir.read("USER.TCR"), live["user.suc"]);
  EXPECT_EQ(reportLines(tail.output).size(), 3u);

  // The first directory has already been rotated, so the runs that must change nothing get a fresh
  // one.
  TestDirectory previewed;
  writeAll(previewed, liveFiles());
  Files before = previewed.snapshot();
  const std::pair<std::vector<std::string>, std::string> kCombined[] = {
      {{"--dry-run", "-h"}, "Usage: "},
      {{"-h", "--dry-run", "--", "-x"}, "Usage: "},
      {{"--version", "--dry-run"}, "velmora-maint "},
      // Whatever else is on the line, a slip or a stray word included.
      {{"--help", "-x"}, "Usage: "},
      {{"-x", "--help"}, "Usage: "},
      {{"dry-run", "-h"}, "Usage: "},
      {{"-x", "--version"}, "velmora-maint "},
      {{"--max-drop", "abc", "--version"}, "velmora-maint "},
  };
  for (const auto& [arguments, begins] : kCombined) {
    // The label reads two arguments, so every row needs at least two; the --max-drop row is
    // labelled "--max-drop abc".
    SCOPED_TRACE(arguments.front() + " " + arguments[1]);
    RunResult result = previewed.run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.rfind(begins, 0), 0u) << result.output;
    EXPECT_EQ(previewed.snapshot(), before);
  }
  // Here --dry-run still counts because it stands before the double dash, while -x after it is not
  // refused as unknown.
  RunResult dry = previewed.run({"--dry-run", "--", "-x"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.output.find("dry run: user.suc would become USER.TCR"),
            std::string::npos);
  EXPECT_EQ(previewed.snapshot(), before);
}

}  // namespace
