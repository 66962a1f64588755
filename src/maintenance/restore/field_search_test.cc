#include "maintenance/restore/field_search.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// The parts read side by side must give what one reading in order gives,
// wherever their starts fall: inside a quoted field over several lines,
// after a field ended by a comma at a line's end, in the blanks before a
// field.
TEST(FieldSearchTest, PartsSideBySideGiveTheReadingInOrder) {
  std::string record;
  for (int i = 0; i < 15; ++i) {
    record += "f" + std::to_string(i) + "\r\n";
  }
  std::string tricky;
  for (int i = 0; i < 40; ++i) {
    tricky += "Anna\r\n" + record.substr(4) + "\"a\r\nb\r\nAnna\r\n\",x,\r\n";
    tricky += "   anna  ,\r\n  \"ANNA\",Bob\r\nbob,\r\n,,\r\n";
  }
  struct Case {
    const char* why;
    std::string data;
  };
  const Case kCases[] = {
      {"plain records",
       [&] {
         std::string d;
         for (int i = 0; i < 200; ++i) {
           d += "Anna\r\n" + record.substr(4);
         }
         return d;
       }()},
      {"quotes over lines, commas at line ends, blanks", tricky},
      {"blanks at the end", tricky + "   "},
      {"a field too long", tricky + std::string(33000, 'x') + "\r\n" + tricky},
      {"a quote never closed", tricky + "\"Anna\r\nBob\r\n" + tricky},
  };
  SoughtNames sought;
  sought.add("ANNA", 7);
  sought.add("BOB", 9);
  TaskPool pool(3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    FieldSearch inOrder = searchFields(c.data, sought, pool, 1, 1);
    EXPECT_GT(inOrder.hits.size(), 2u);
    for (std::size_t parts : {2u, 3u, 7u, 16u, 64u}) {
      SCOPED_TRACE(parts);
      FieldSearch side = searchFields(c.data, sought, pool, parts, 1);
      EXPECT_EQ(side.fields, inOrder.fields);
      EXPECT_EQ(side.failure, inOrder.failure);
      EXPECT_EQ(side.failedAt, inOrder.failedAt);
      ASSERT_EQ(side.hits.size(), inOrder.hits.size());
      for (std::size_t i = 0; i < side.hits.size(); ++i) {
        EXPECT_EQ(side.hits[i].field, inOrder.hits[i].field);
        EXPECT_EQ(side.hits[i].start, inOrder.hits[i].start);
        EXPECT_EQ(side.hits[i].id, inOrder.hits[i].id);
      }
    }
  }
}

TEST(FieldSearchTest, EndsAndFailuresAreThoseOfTheFieldRead) {
  SoughtNames sought;
  sought.add("ANNA", 0);
  TaskPool pool(0);
  struct Case {
    const char* data;
    std::uint64_t fields;
    FailureCode failure;
  };
  const Case kCases[] = {
      {"", 0, 0},
      {"a,b\r\n", 2, 0},
      {"a,b\r\n  ", 2, kInputPastEndOfFile},
      {"a,\r\n", 2, 0},
      {"\"a,b\" ,c", 2, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data);
    FieldSearch found = searchFields(c.data, sought, pool, 1);
    EXPECT_EQ(found.fields, c.fields);
    EXPECT_EQ(found.failure, c.failure);
  }
}

// Names are matched without regard to case at either end; one of the same
// length and first letter as a name sought is no hit.
TEST(FieldSearchTest, NamesAreFoundInAnyCase) {
  SoughtNames names;
  names.add("ANNA", 0);
  names.add("ANNE", 1);
  names.add("B", 2);
  struct Case {
    const char* value;
    std::size_t id;
  };
  const Case kCases[] = {
      {"anna", 0},
      {"AnnA", 0},
      {"annE", 1},
      {"anne", 1},
      {"b", 2},
      {"B", 2},
      {"anni", std::string::npos},
      {"bnna", std::string::npos},
      {"", std::string::npos},
      {"ann", std::string::npos},
  };
  std::string scratch;
  for (const Case& c : kCases) {
    EXPECT_EQ(names.find(c.value, scratch), c.id) << c.value;
  }
}

}  // namespace
