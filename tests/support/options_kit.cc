/*
 * Provides live files, splits a dry run's output, and checks refused command lines by comparing
 * the directory before and after the run.
 */
#include "tests/support/options_kit.h"

#include "gtest/gtest.h"

namespace {

const std::string kTrailerPrefix = "dry run: ";

}  // namespace

Files liveFiles() {
  // Dates are worked out at each call relative to today, so Anna and Cleo stay recent whenever the
  // tests run.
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
std::pair<std::string, std::vector<std::string>> splitTrailer(
    const std::string& output) {
  // Everything from the first prefix on goes to the trailer, so a report line after it would land
  // there too; without a prefix the list is empty.
  std::size_t at = output.find(kTrailerPrefix);
  if (at == std::string::npos) {
    return {output, {}};
  }
  return {output.substr(0, at), outputLines(output.substr(at))};
}
void expectRefusedTouchingNothing(const TestDirectory& dir,
                                  const std::vector<std::string>& arguments,
                                  const std::string& complaint) {
  Files before = dir.snapshot();

  RunResult result = dir.run(arguments);

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "") << "no frame, no report";
  EXPECT_EQ(result.errors,
            "velmora-maint: " + complaint + "\nTry 'velmora-maint --help'.\n");
  EXPECT_EQ(dir.snapshot(), before) << "every byte and name kept";
}
