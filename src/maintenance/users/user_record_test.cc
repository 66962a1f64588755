#include "maintenance/users/user_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The value write rule: quoted exactly when the field read would give back
// something else unquoted.
TEST(FileValueTest, QuotesOnlyWhatWouldNotReadBack) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case kCases[] = {
      {"", ""},
      {"Anna", "Anna"},
      {"mid dle", "mid dle"},  // inner spaces read back
      {"a\"b", "a\"b"},        // a quote inside an unquoted field stays
      {"trail\t", "trail\t"},  // only spaces are cut at the end
      {"a,b", "\"a,b\""},      // a comma would end the field
      {",", "\",\""},
      {"a\rb", "\"a\rb\""},  // so would a line end
      {"a\nb", "\"a\nb\""},
      {" lead", "\" lead\""},  // leading blanks are skipped
      {"\tlead", "\"\tlead\""},
      {"trail ", "\"trail \""},  // trailing spaces are cut
      {" ", "\" \""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    std::string scratch = "left over";
    EXPECT_EQ(fileValue(c.value, scratch), c.written);
  }
}

}  // namespace
