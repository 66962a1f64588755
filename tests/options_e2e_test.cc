// The tool's options, end to end: --help and --version touch nothing, a
// command line with a typo is refused before any file is touched, and
// --dry-run shows what a real run on the same files shows, changing nothing.
#include <map>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

using Files = std::map<std::string, std::string>;

const std::string kTrailerPrefix = "dry run: ";

Files liveFiles() {
  return {
      {"user.suc", userRecord("Anna", "ann", dateDaysAgo(0)) +
                       userRecord("Bob", "bob", dateMonthsFromToday(-3, 1)) +
                       userRecord("Cleo", "cleo", dateDaysAgo(2))},
      {"score.suc", "ann,1\r\nbob,2\r\ncleo,3\r\nann,4\r\n"}};
}

void writeAll(const TestDirectory& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    dir.write(name, bytes);
  }
}

// The output without the dry run's own lines, and those lines.
std::pair<std::string, std::vector<std::string>> splitTrailer(
    const std::string& output) {
  std::size_t at = output.find(kTrailerPrefix);
  if (at == std::string::npos) {
    return {output, {}};
  }
  return {output.substr(0, at), outputLines(output.substr(at))};
}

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
    EXPECT_EQ(result.output.rfind(c.begins, 0), 0u) << result.output;
    EXPECT_EQ(dir.snapshot(), before);
  }

  TestDirectory empty;
  EXPECT_EQ(empty.run({"--version"}).status, 0);
  EXPECT_TRUE(empty.snapshot().empty()) << "no file is created";
}

TEST(OptionsE2eTest, TyposAreRefusedBeforeAnyFileIsTouched) {
  struct Case {
    std::vector<std::string> arguments;
    const char* complaint;
  };
  const Case kCases[] = {
      {{"--dryrun"}, "unknown option '--dryrun'"},
      {{"-n"}, "unknown option '-n'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--help", "-v"}, "unknown option '-v'"},
      {{"--dry-run", "-n"}, "unknown option '-n'"},
      {{"--version=2"}, "option '--version' takes no value"},
      {{"TEST", "--dry-run"},
       "option '--dry-run' must come before the command tail (after -- it is "
       "part of the tail)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.complaint);
    TestDirectory dir;
    writeAll(dir, liveFiles());
    dir.write("USER.VLM", "left over\r\n");
    Files before = dir.snapshot();

    RunResult result = dir.run(c.arguments);

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "") << "no frame, no report";
    EXPECT_EQ(result.errors, std::string("velmora-maint: ") + c.complaint +
                                 "\nTry 'velmora-maint --help'.\n");
    EXPECT_EQ(dir.snapshot(), before) << "every byte and name kept";
  }
}

TEST(OptionsE2eTest, DoubleDashPassesTheRestAsTheTailAndOptionsCombine) {
  TestDirectory dir;
  writeAll(dir, liveFiles());
  Files live = liveFiles();

  // -x after -- is only a tail that is not TEST: a normal run.
  RunResult tail = dir.run({"--", "-x"});
  EXPECT_EQ(tail.status, 0) << tail.errors;
  EXPECT_EQ(dir.read("USER.TCR"), live["user.suc"]);
  EXPECT_EQ(reportLines(tail.output).size(), 3u);

  TestDirectory previewed;
  writeAll(previewed, liveFiles());
  Files before = previewed.snapshot();
  const std::pair<std::vector<std::string>, std::string> kCombined[] = {
      {{"--dry-run", "-h"}, "Usage: "},
      {{"-h", "--dry-run", "--", "-x"}, "Usage: "},
      {{"--version", "--dry-run"}, "velmora-maint "},
  };
  for (const auto& [arguments, begins] : kCombined) {
    SCOPED_TRACE(arguments.front() + " " + arguments[1]);
    RunResult result = previewed.run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.rfind(begins, 0), 0u) << result.output;
    EXPECT_EQ(previewed.snapshot(), before);
  }
  RunResult dry = previewed.run({"--dry-run", "--", "-x"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.output.find("dry run: user.suc would become USER.TCR"),
            std::string::npos);
  EXPECT_EQ(previewed.snapshot(), before);
}

TEST(OptionsE2eTest, DryRunShowsTheRealReportAndChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> tail;
    Files extra;  // beside the live files, or instead of them
    bool withLiveFiles;
    int status;
    std::vector<std::string> renames;
  };
  const std::vector<std::string> kAllRenames = {
      "dry run: user.suc would become USER.TCR",
      "dry run: USER.VLM would become USER.SUC",
      "dry run: score.suc would become SCORE.TCR",
      "dry run: SCORE.VLM would become SCORE.SUC"};
  const Case kCases[] = {
      {"a normal run", {}, {}, true, 0, kAllRenames},
      {"a tail that is not TEST", {"TESTING"}, {}, true, 0, kAllRenames},
      {"backups left by an earlier run",
       {},
       {{"user.tcr", "old users\r\n"}, {"SCORE.TCR", "old scores\r\n"}},
       true,
       58,
       {"dry run: nothing would be renamed"}},
      {"only a score backup left",
       {},
       {{"score.tcr", "old scores\r\n"}},
       true,
       58,
       {"dry run: user.suc would become USER.TCR",
        "dry run: USER.VLM would become USER.SUC"}},
      {"no user file",
       {},
       {{"score.suc", "a,1\r\n"}},
       false,
       53,
       {"dry run: nothing would be renamed"}},
      {"stored names in mixed case and a stale new file",
       {},
       {{"User.Suc", liveFiles()["user.suc"]},
        {"Score.Suc", liveFiles()["score.suc"]},
        {"user.vlm", userRecord("Stale", "st", dateDaysAgo(0))}},
       false,
       0,
       {"dry run: User.Suc would become USER.TCR",
        "dry run: user.vlm would become USER.SUC",
        "dry run: Score.Suc would become SCORE.TCR",
        "dry run: SCORE.VLM would become SCORE.SUC"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Files files = c.withLiveFiles ? liveFiles() : Files{};
    files.insert(c.extra.begin(), c.extra.end());
    files["notes.txt"] = "not one of the six\r\n";
    const std::vector<std::string>& tail = c.tail;

    TestDirectory previewed;
    writeAll(previewed, files);
    Files before = previewed.snapshot();
    std::vector<std::string> arguments = {"--dry-run"};
    arguments.insert(arguments.end(), tail.begin(), tail.end());
    RunResult dry = previewed.run(arguments);

    TestDirectory real;
    writeAll(real, files);
    RunResult actual = real.run(tail);

    EXPECT_EQ(previewed.snapshot(), before) << "every byte and name kept";
    EXPECT_EQ(dry.status, c.status);
    EXPECT_EQ(dry.status, actual.status);
    auto [shown, trailer] = splitTrailer(dry.output);
    EXPECT_EQ(shown, actual.output) << "the same frame, report and failure";
    EXPECT_EQ(splitTrailer(actual.output).second.size(), 0u);

    std::vector<std::string> expected = c.renames;
    std::string state = "dry run: the files would then be";
    bool first = true;
    for (const auto& [name, bytes] : real.snapshot()) {
      if (name == "notes.txt") {
        continue;
      }
      state += (first ? " " : ", ") + name + " (" +
               std::to_string(bytes.size()) + " bytes)";
      first = false;
    }
    expected.push_back(state);
    expected.push_back("dry run: no file of this directory was changed");
    EXPECT_EQ(trailer, expected);
    EXPECT_EQ(dry.output.substr(dry.output.size() - 2), "\r\n");
  }
}

}  // namespace
