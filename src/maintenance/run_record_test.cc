/*
 * Checks the parts of the run record that need no Runtime: the reason a date drops its user, the
 * CSV text, and the line numbers found from byte offsets. The first two go through tables of
 * inputs and expected results, each case traced so that a failure names its input. The last feeds
 * one small file to the counter in every piece size.
 */
#include "maintenance/run_record.h"

#include "gtest/gtest.h"

namespace {

TEST(DropReasonTest, NoDateAndDatesAfterTodayAreTold) {
  struct Case {
    const char* date;
    DropReason reason;
  };
  constexpr int kToday = 20260615;
  // Both letters!!! and the date without a leading zero are ten characters long, so they pass the
  // length test and fail on the hyphens instead.
  const Case kCases[] = {
      {"05-14-2026", DropReason::monthRule},
      {"06-15-2026", DropReason::monthRule},  // today itself
      {"01-01-1900", DropReason::monthRule},
      {"02-29-2024", DropReason::monthRule},  // a leap day
      {"06-16-2026", DropReason::dateAfterToday},
      {"01-15-2027", DropReason::dateAfterToday},
      {"", DropReason::unreadableDate},
      {"12-2", DropReason::unreadableDate},
      {"letters!!!", DropReason::unreadableDate},
      {"1-15-2026 ", DropReason::unreadableDate},  // no leading zero
      {"13-01-2026", DropReason::unreadableDate},
      {"00-10-2026", DropReason::unreadableDate},
      {"02-29-2026", DropReason::unreadableDate},  // no leap year
      {"04-31-2026", DropReason::unreadableDate},
      {"05-00-2026", DropReason::unreadableDate},
      {"05-10-0000", DropReason::unreadableDate},
      {"05/10/2026", DropReason::unreadableDate},
      {"05-10-2026x", DropReason::unreadableDate},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(dropReasonOf(c.date, kToday), c.reason);
  }
}

TEST(CsvTest, FieldsQuotedAsRfc4180AndRowsWithTheirLines) {
  struct Case {
    const char* value;
    const char* field;
  };
  const Case kCases[] = {
      {"Anna", "Anna"},
      {"", ""},
      {" padded ", " padded "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\nonly", "\"lf\nonly\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(csvField(c.value), c.field);
  }
  std::vector<NotedUser> users = {
      {"Bob", "01-02-2026", 0, DropReason::monthRule},
      {"Cl,eo", "12-2", 40, DropReason::unreadableDate}};
  // The line numbers come from the second argument by index; the offsets 0 and 40 play no part in
  // the text.
  EXPECT_EQ(usersCsv(users, {1, 16}, true),
            "name,record date,line,reason\r\n"
            "Bob,01-02-2026,1,month rule\r\n"
            "\"Cl,eo\",12-2,16,unreadable date\r\n");
  EXPECT_EQ(usersCsv(users, {1, 16}, false),
            "name,record date,line\r\n"
            "Bob,01-02-2026,1\r\n"
            "\"Cl,eo\",12-2,16\r\n");
  EXPECT_EQ(usersCsv({}, {}, true), "name,record date,line,reason\r\n");
}

// The same lines whatever the pieces the file comes in, a record starting
// at a piece's first byte or after its last included.
TEST(CountLinesTest, LineNumbersAcrossPieces) {
  const std::string file = "a\r\nb\r\n\r\nc,d\r\ne\nf\r\n";
  std::vector<NotedUser> users;
  const std::uint64_t kOffsets[] = {0, 3, 8, 10, 15};
  for (std::uint64_t offset : kOffsets) {
    users.push_back({"", "", offset, DropReason::monthRule});
  }
  const std::vector<std::uint64_t> expected = {1, 2, 4, 4, 6};
  // Goes from one byte at a time up to the whole file at once, so CR and LF also arrive in
  // separate pieces.
  for (std::size_t piece = 1; piece <= file.size(); ++piece) {
    SCOPED_TRACE(piece);
    LineCounter counter;
    for (std::size_t at = 0; at < file.size(); at += piece) {
      countLines(counter, std::string_view(file).substr(at, piece), users);
    }
    EXPECT_EQ(counter.lines, expected);
  }
}

}  // namespace
