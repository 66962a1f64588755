// The fast record loop against the statement-by-statement one on files
// written by hand: the edges of the field read, records longer than any
// read window, --max-drop and the summary line, the spare list and the
// rows kept for the archive.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "maintenance/fast_run.h"
#include "testing/fast_run_testing.h"

namespace {

using namespace fast_run_testing;

TEST(FastRunTest, ChosenFilesGiveTheSameRun) {
  auto user = [](const std::string& name, const std::string& key,
                 const std::string& date) {
    return name + "," + key + ",3,4,5," + date + ",7,8,9,10,11,12,13,14,15\r\n";
  };
  const std::string two =
      user("Ann", "ann", "06-10-2026") + user("Bob", "BOB", "06-12-2026");
  // Bytes the field read drops, more than the fast loop's window holds.
  const std::string padding(std::size_t{20} << 20, '\0');
  struct Case {
    const char* what;
    Directory d;
  };
  const Case kCases[] = {
      {"empty user file", {"", "ann,1\r\n"}},
      {"empty score file", {two, ""}},
      {"no score file", {two, "", false}},
      {"everyone dropped, no score file",
       {user("Old", "o", "01-01-2020"), "", false}},
      {"record cut short", {two + "Cut,short\r\n", "ann,1\r\n"}},
      {"empty line after the last record", {two + "\r\n", "bob,2\r\n"}},
      {"overflowing year", {user("Big", "b", "06-15-9E99"), "b,1\r\n"}},
      {"type mark in the month", {user("Pct", "p", "%-15-2026"), "p,1\r\n"}},
      {"score line without value", {two, "ann,1\r\nbob"}},
      {"over-long score value",
       {two, "bob,1\r\nann," + std::string(40000, 'v') + "\r\n"}},
      {"end marker in the user file",
       {user("Ann", "ann", "06-10-2026") + "\x1a" + "junk", "ann,1\r\n"}},
      {"value to be quoted", {two, "ann,\"1, 2\"\r\n\" bob\",x\r\n"}},
      // Through the join: a key whose lines fill partitions of their own,
      // and a line longer than the window the score file is read in.
      {"one user with thousands of lines",
       {two,
        [] {
          std::string lines;
          for (int i = 0; i < 4000; ++i) {
            lines +=
                (i % 3 == 0 ? "bob," : "Ann,") + std::to_string(i) + "\r\n";
          }
          return lines;
        }()}},
      {"a score line longer than a read window",
       {two, "bob,1\r\nann," + std::string(std::size_t{3} << 20, ' ') +
                 "2\r\nann,3\r\n"}},
      // The fast loop reads such a record field by field and goes on
      // after it.
      {"a record longer than any read window",
       {two + padding + user("Zed", "ann", "06-11-2026") +
            user("Amy", "bob", "06-12-2026"),
        "ann,1\r\nbob,2\r\n"}},
      {"two such records, the last at the file's end",
       {two + padding + user("Zed", "ann", "06-11-2026") + padding +
            user("Amy", "bob", "06-12-2026"),
        "ann,1\r\nbob,2\r\n"}},
      {"many carried users after such a record",
       {two + padding +
            [&user] {
              std::string users;
              for (int i = 0; i < 300; ++i) {
                users += user("U" + std::to_string(i), "k" + std::to_string(i),
                              "06-11-2026");
              }
              return users;
            }(),
        "k7,1\r\nk299,2\r\nann,3\r\n"}},
      {"such a record before the end marker",
       {two + padding + user("Zed", "ann", "06-11-2026") + "\x1a" + "junk",
        "ann,1\r\n"}},
      {"such a record cut short", {two + padding + "Zed,ann,3", "ann,1\r\n"}},
      {"such a record with a damaged date",
       {two + padding + user("Zed", "ann", "%-15-2026") +
            user("Amy", "bob", "06-12-2026"),
        "ann,1\r\n"}},
      {"such a record with an over-long field",
       {two + padding + "Zed," + std::string(40000, 'k') + "\r\n" +
            user("Amy", "bob", "06-12-2026"),
        "ann,1\r\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    expectSameRun(c.d);
  }
}

// The cap and the summary line come after the record loop, from the
// counts both loops keep: the same line, the same status, the same files,
// whether the rotation is held back, goes ahead or a failure strikes first.
TEST(FastRunTest, MaxDropAndTheSummaryLineAreTheSameForBothLoops) {
  auto user = [](const std::string& name, const std::string& key,
                 const std::string& date) {
    return name + "," + key + ",3,4,5," + date + ",7,8,9,10,11,12,13,14,15\r\n";
  };
  // One old user of three, with score lines for all.
  const std::string three = user("Ann", "ann", "06-10-2026") +
                            user("Old", "old", "01-01-2020") +
                            user("Bob", "bob", "06-12-2026");
  const std::string scores = "ann,1\r\nold,2\r\nBOB,3\r\nann,4\r\n";
  struct Case {
    const char* what;
    const char* cap;  ///< as given; null for none
    std::uint64_t units;
    std::uint64_t scale;
    std::string users;
    int status;
  };
  const Case kCases[] = {
      {"no cap", nullptr, 0, 1, three, 0},
      {"held back at 20", "20", 20, 1, three, 100},
      {"held back at 0", "0", 0, 1, three, 100},
      {"held back at 33.3", "33.3", 333, 10, three, 100},
      {"rotated at 33.4", "33.4", 334, 10, three, 0},
      {"rotated at 100", "100", 100, 1, three, 0},
      {"everyone dropped", "50", 50, 1, user("Old", "old", "01-01-2020"), 100},
      {"a damaged date strikes first", "0", 0, 1,
       three + user("Bad", "bad", "%-15-2026"), 13},
      {"a record cut short strikes first", "0", 0, 1, three + "Cut,short\r\n",
       62},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Directory d{c.users, scores};
    if (c.cap != nullptr) {
      d.maxDrop = DropCap{true, c.units, c.scale, c.cap};
    }
    EXPECT_EQ(expectSameRun(d).status, c.status);
  }
}

// The spare list turns a drop into a carry in both loops alike, with the
// same report line, user lines and score lines as a carried user; the rows
// for the archive (name, date, where the record starts, why) and the
// odd-date count are the same too, wherever the records lie.
TEST(FastRunTest, SparedUsersAndTheDroppedRowsAreTheSameForBothLoops) {
  auto line = [](const std::string& name, const std::string& key,
                 const std::string& date) {
    return name + "," + key + ",3,4,5," + date + ",7,8,9,10,11,12,13,14,15\r\n";
  };
  auto lines = [](const std::string& name, const std::string& key,
                  const std::string& date) {
    std::string out = name + "\r\n" + key + "\r\n3\r\n4\r\n5\r\n" + date;
    for (int f = 7; f <= 15; ++f) {
      out += "\r\n" + std::to_string(f);
    }
    return out + "\r\n";
  };
  const std::string users =
      line("Ann", "ann", "06-10-2026") + lines("Old", "old", "01-01-2020") +
      line("\"Kept, Old\"", "kept", "01-01-2020") + lines("none", "none", "") +
      line("Ahead", "ahead", "01-15-2027") + line("Bad", "bad", "xx-yy-zzzz") +
      lines("eve", "eve", "02-30-2026");
  const std::string scores =
      "ann,1\r\nold,2\r\nKEPT,3\r\nnone,4\r\neve,5\r\nkept,6\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> spare;
    std::uint64_t spared;
  };
  const Case kCases[] = {
      {"no list", {}, 0},
      {"a list that names nobody here", {"NOBODY"}, 0},
      {"an old user, one with a comma, an empty date, an odd one",
       {"EVE", "KEPT, OLD", "NONE", "OLD"},
       4},
      {"a recent user spared is just kept", {"ANN"}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Directory d{users, scores};
    d.spare = c.spare;
    Outcome o = expectSameRun(d);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.counts.usersSpared, c.spared);
    EXPECT_EQ(o.counts.usersKept, 1 + c.spared);
    EXPECT_EQ(o.record.spared.size(), c.spared);
  }
  // Spared as if recent: the same files and report as a list of recent
  // users would give.
  Directory spared{line("Old", "old", "01-01-2020"), "old,2\r\n"};
  spared.spare = {"OLD"};
  Directory recent{line("Old", "old", "06-10-2026"), "old,2\r\n"};
  Outcome a = expectSameRun(spared);
  Outcome b = expectSameRun(recent);
  EXPECT_EQ(a.files.at("USER.SUC"), lines("Old", "old", "01-01-2020"));
  EXPECT_EQ(a.files.at("SCORE.SUC"), b.files.at("SCORE.SUC"));
  EXPECT_EQ(a.captured, "Old was printed.\r\n");
  EXPECT_EQ(a.captured, b.captured);

  // Every dropped user listed in file order with where its record starts
  // and why; the odd dates named.
  Outcome all = expectSameRun(Directory{users, scores});
  std::vector<std::pair<std::string, DropReason>> dropped;
  for (const NotedUser& u : all.record.dropped) {
    dropped.emplace_back(u.name, u.reason);
  }
  EXPECT_EQ(dropped, (std::vector<std::pair<std::string, DropReason>>{
                         {"Old", DropReason::monthRule},
                         {"Kept, Old", DropReason::monthRule},
                         {"none", DropReason::unreadableDate},
                         {"Ahead", DropReason::dateAfterToday},
                         {"Bad", DropReason::unreadableDate},
                         {"eve", DropReason::unreadableDate}}));
  EXPECT_EQ(all.record.dropped.at(1).offset,
            line("Ann", "ann", "06-10-2026").size() +
                lines("Old", "old", "01-01-2020").size());
  EXPECT_EQ(all.counts.usersDroppedOddDate, 4u);
  EXPECT_EQ(all.record.oddDates.size(), 4u);
}

}  // namespace
