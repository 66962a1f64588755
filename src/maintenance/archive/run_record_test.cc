#include "maintenance/archive/run_record.h"

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

TEST(DropReasonTest, NoDateAndDatesAfterTodayAreTold) {
  struct Case {
    const char* date;
    DropReason reason;
  };
  constexpr std::chrono::year_month_day kToday{
      std::chrono::year{2026}, std::chrono::June, std::chrono::day{15}};
  const Case kCases[] = {
      {"05-14-2026", DropReason::monthRule},
      {"06-15-2026", DropReason::monthRule},  // today itself
      {"01-01-1900", DropReason::monthRule},
      {"02-29-2024", DropReason::monthRule},       // a leap day
      {"02-29-2000", DropReason::monthRule},       // a leap day of a 400th year
      {"02-29-1900", DropReason::unreadableDate},  // no leap day: a 100th
      {"12-31-2026", DropReason::dateAfterToday},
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

TEST(CsvTest, FieldsQuotedAsRfc4180AndFormulasKeptText) {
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
      // What a spreadsheet would evaluate gets a ' in front, then quotes
      // where the value needs them.
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=a,b", "\"'=a,b\""},
      {"=\"x\"", "\"'=\"\"x\"\"\""},
      {"-", "'-"},
      // Only the first byte counts.
      {" =1", " =1"},
      {"a=1", "a=1"},
      {"'x", "'x"},
      {"\n=1", "\"\n=1\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(csvField(c.value), c.field);
  }
  const NotedUser kUsers[] = {
      {"Bob", "01-02-2026", 0, DropReason::monthRule},
      {"Cl,eo", "12-2", 40, DropReason::unreadableDate}};
  std::string dropped(usersCsvHeader(true));
  std::string spared(usersCsvHeader(false));
  const std::uint64_t kLines[] = {1, 16};
  for (std::size_t i = 0; i < 2; ++i) {
    appendUsersCsvRow(dropped, kUsers[i], kLines[i], true);
    appendUsersCsvRow(spared, kUsers[i], kLines[i], false);
  }
  EXPECT_EQ(dropped,
            "name,record date,line,reason\r\n"
            "Bob,01-02-2026,1,month rule\r\n"
            "\"Cl,eo\",12-2,16,unreadable date\r\n");
  EXPECT_EQ(spared,
            "name,record date,line\r\n"
            "Bob,01-02-2026,1\r\n"
            "\"Cl,eo\",12-2,16\r\n");
}

// Noted users read back as written, held in memory and, the stream's
// memory forced small, through its spill file, one user spanning several
// blocks and two with nothing to their name or date.
TEST(NotedUsersTest, ReadBackAsWrittenInMemoryAndThroughTheSpill) {
  TempDirectory place("velmora-noted");
  FakePlatform fake;
  Runtime rt(fake.platform);
  rt.options.tempDirectory = place.path();
  const NotedUser kUsers[] = {
      {"Anna", "01-02-2026", 0, DropReason::monthRule},
      {"", "", 150, DropReason::unreadableDate},
      {std::string(300, 'n'), "12-31-2027", std::uint64_t{1} << 40,
       DropReason::dateAfterToday},
      {"Cl,eo \"x\"", "", 4000000000, DropReason::unreadableDate},
  };
  for (std::size_t memory : {kSpoolMemory, std::size_t{64}}) {
    SCOPED_TRACE(memory);
    SpooledStream users(memory);
    for (const NotedUser& user : kUsers) {
      spoolNotedUser(rt, users, user.name, user.date, user.offset, user.reason);
    }
    EXPECT_EQ(users.spilled(), memory == 64);
    SpooledReader reader(users);
    for (const NotedUser& expected : kUsers) {
      NotedUser user;
      ASSERT_TRUE(readNotedUser(reader, &user));
      EXPECT_EQ(user, expected);
    }
    NotedUser none;
    EXPECT_FALSE(readNotedUser(reader, &none));
  }
}

// The same lines whatever the pieces the file comes in, a record starting
// at a piece's first byte or after its last included.
TEST(CountLinesTest, LineNumbersAcrossPieces) {
  const std::string file = "a\r\nb\r\n\r\nc,d\r\ne\nf\r\n";
  const std::uint64_t kOffsets[] = {0, 3, 8, 10, 15};
  const std::vector<std::uint64_t> expected = {1, 2, 4, 4, 6};
  for (std::size_t piece = 1; piece <= file.size(); ++piece) {
    SCOPED_TRACE(piece);
    LineCounter counter;
    std::vector<std::uint64_t> lines;
    std::size_t at = 0;
    for (std::uint64_t offset : kOffsets) {
      std::uint64_t line = 0;
      while (!lineAt(counter, offset, &line)) {
        ASSERT_LT(at, file.size());
        takePiece(counter, std::string_view(file).substr(at, piece));
        at += piece;
      }
      lines.push_back(line);
    }
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
