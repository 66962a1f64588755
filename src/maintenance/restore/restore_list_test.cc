/*
 * Checks restoreNamesOf through a table of texts, each with the exact names expected, in order.
 * The CSV rows cover the places where quoting, formula marks and a missing last line end change
 * what counts as the first cell.
 */
#include "maintenance/restore/restore_list.h"

#include "gtest/gtest.h"

namespace {

using Names = std::vector<std::string>;

TEST(RestoreListTest, TakesASpareListOrTheFirstColumnOfAnArchivesCsv) {
  struct Case {
    const char* why;
    const char* text;
    Names names;
  };
  // The two forms differ in their result: the spare list comes back upper-cased and sorted, while
  // CSV cells keep their case.
  const Case kCases[] = {
      {"a spare list, upper-cased and sorted",
       "# who\r\nbob\r\n  anna\n",
       {"ANNA", "BOB"}},
      {"dropped.csv as it stands",
       "name,record date,line,reason\r\nAnna,01-02-2026,16,month rule\r\n"
       "Bob,x,31,unreadable date\r\n",
       {"Anna", "Bob"}},
      {"spared.csv",
       "name,record date,line\r\nCleo,01-02-2026,1\r\n",
       {"Cleo"}},
      {"a quoted name with a comma and a doubled quote",
       "name,record date,line,reason\r\n\"Smith, \"\"J\"\"\",1,2,month "
       "rule\r\n",
       {"Smith, \"J\""}},
      {"a line end inside quotes",
       "name,record date,line,reason\r\n\"A\r\nB\",1,2,month rule\r\n",
       {"A\r\nB"}},
      {"the ' that kept a formula text taken off",
       "name,record date,line,reason\r\n'=SUM,1,2,month rule\r\n'Bob,1,2,x\r\n",
       {"=SUM", "'Bob"}},
      {"no line end at the end", "name,record date,line\r\nDan,1,2", {"Dan"}},
      {"the header alone", "name,record date,line,reason\r\n", {}},
  };
  for (const Case& c : kCases) {
    // Adds the case's description to a failure, which would otherwise not tell the rows apart.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(restoreNamesOf(c.text), c.names);
  }
}

}  // namespace
