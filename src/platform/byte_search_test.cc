#include "platform/byte_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::size_t firstBreak(const std::string& data, std::size_t from) {
  return findFirstOf<',', '\r', '\n', '\0'>(data, from);
}

// What the search must give, one byte at a time.
std::size_t plainBreak(const std::string& data, std::size_t from) {
  std::size_t at = data.find_first_of(std::string(",\r\n\0", 4), from);
  return at == std::string::npos ? data.size() : at;
}

TEST(ByteSearchTest, WorkedExamples) {
  struct Case {
    std::string data;
    std::size_t from;
    std::size_t found;
  };
  const Case kCases[] = {
      {"", 0, 0},                                   // nothing to search
      {"abc", 0, 3},                                // none: the end
      {"abc,def", 0, 3},                            // a comma
      {"abc,def", 4, 7},                            // from past it
      {"abc,def", 3, 3},                            // from on it
      {std::string("ab\0c", 4), 0, 2},              // a NUL counts
      {"0123456789abcdef\r\n", 0, 16},              // just past one block
      {"0123456789abcde\n", 0, 15},                 // the last of a block
      {"0123456789abcdef0123456789abcdef", 0, 32},  // two blocks, none
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(firstBreak(c.data, c.from), c.found);
  }
}

// Each byte sought, and its neighbours in value, at every place of the
// first blocks and of the tail, from every start before it.
TEST(ByteSearchTest, EveryPlaceAndStartAgreesWithAPlainSearch) {
  for (char sought : {',', '\r', '\n', '\0', '+', '-', '\x0B', '\x01'}) {
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string data(length, 'a');
        data[at] = sought;
        for (std::size_t from = 0; from <= at; ++from) {
          ASSERT_EQ(firstBreak(data, from), plainBreak(data, from))
              << "byte " << int{sought} << " at " << at << " of " << length
              << " from " << from;
        }
      }
    }
  }
}

}  // namespace
