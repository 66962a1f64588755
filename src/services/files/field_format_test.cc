#include "services/files/field_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FieldFormatTest, TheValueOfAnUnquotedField) {
  struct Case {
    const char* gathered;
    const char* value;
    bool cutAtQuote;
  };
  const Case kCases[] = {
      {"", "", false},
      {"abc", "abc", false},
      {"  \t abc", "abc", false},   // spaces and tabs cut in front
      {"abc  ", "abc", false},      // spaces cut at the end
      {"abc\t", "abc\t", false},    // but not a tab
      {"a b", "a b", false},        // nor anything inside
      {"\"ab\"cd", "ab", true},     // a quote first: up to the next
      {"  \"ab", "ab", true},       // after the cut spaces; none closes
      {"\"\"", "", true},           // nothing between them
      {"a\"b\"", "a\"b\"", false},  // a quote later stays
      {" \t ", "", false},          // nothing but blanks
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.gathered);
    bool cut = !c.cutAtQuote;
    EXPECT_EQ(unquotedFieldValue(c.gathered, &cut), c.value);
    EXPECT_EQ(cut, c.cutAtQuote);
  }
}

TEST(FieldFormatTest, WhenAWrittenValueNeedsQuotes) {
  struct Case {
    std::string value;
    bool quoted;
  };
  const Case kCases[] = {
      {"", false},      {"abc", false},
      {"a b", false},   {"a\tb", false},
      {"a\"b", false},  {" abc", true},
      {"\tabc", true},  {"abc ", true},
      {"abc\t", false}, {"a,b", true},
      {"a\rb", true},   {"a\nb", true},
      {",", true},      {std::string(1, '\0'), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(needsQuotesWhenWritten(c.value), c.quoted);
  }
}

}  // namespace
