// The read-ahead against the field read in order: every field and record it
// hands out is what reading from the start gives, whatever the readers,
// the stretches and where they fall (inside quotes, inside a record).
#include "maintenance/users/fields_ahead.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "maintenance/users/field_scan.h"
#include "maintenance/users/user_record.h"
#include "platform/tasks.h"

namespace {

// Records of 15 fields; with `awkward`, some values quoted with commas, line
// ends and quotes inside, fields ended by LF alone, spaces around: a
// stretch may then start inside quotes, and the fields no longer fall in
// fifteens by line.
std::string userFile(std::size_t records, bool awkward, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  for (std::size_t r = 0; r < records; ++r) {
    for (int f = 0; f < kUserFields; ++f) {
      std::string value = "v" + std::to_string(random() % 100000);
      auto form = awkward ? random() % 24 : 0;
      switch (form) {
        case 1:
          out += "\"" + value + ",x\r\ny\"";
          break;
        case 2:
          out += "  " + value + " ";
          break;
        case 3:
          out += "\"a\"\"" + value + "\"";
          break;
        default:
          out += value;
      }
      out += form == 4 ? "\n" : "\r\n";
    }
  }
  return out;
}

struct Counts {
  std::size_t records = 0;
  std::size_t whole = 0;  ///< records handed out whole
};

// Goes through `data` as the fast loop does and checks each record and
// field handed out against the reading in order.
Counts walk(std::string_view data, std::size_t threads, int shortest) {
  TaskPool pool(threads - 1);
  FieldsAhead ahead(pool);
  Counts counts;
  std::string scratch;
  std::string valueScratch;
  std::size_t at = 0;
  while (at < data.size()) {
    if (at >= ahead.end()) {
      ahead.readAhead(data, at, threads, shortest);
    }
    const FieldsAhead::Record* whole = ahead.takeRecord(at);
    std::size_t recordStart = at;
    std::string written;
    bool verbatim = true;
    std::string looked[3];  // fields 1, 2 and 6: the name, key and date
    for (int f = 0; f < kUserFields; ++f) {
      ScannedField expected;
      bool touched = false;
      if (!scanField(data, at, &expected, &scratch, &touched)) {
        EXPECT_EQ(whole, nullptr) << "a record cut by the end at " << at;
        return counts;
      }
      std::string value(expected.value);
      ScannedField taken;
      if (ahead.take(at, &taken)) {
        EXPECT_EQ(taken.value, value) << "field at " << at;
        EXPECT_EQ(taken.next, expected.next) << "field at " << at;
        EXPECT_EQ(taken.collected, expected.collected) << "field at " << at;
        EXPECT_EQ(taken.bare, expected.bare) << "field at " << at;
        EXPECT_EQ(taken.verbatim, expected.verbatim) << "field at " << at;
        EXPECT_EQ(taken.ended, expected.ended) << "field at " << at;
      }
      verbatim = verbatim && expected.verbatim && expected.ended == '\r';
      written.append(writtenValue(value, expected.bare, valueScratch));
      written.append("\r\n");
      if (f == 0 || f == 1 || f == 5) {
        looked[f == 5 ? 2 : f] = value;
      }
      at = expected.next;
    }
    ++counts.records;
    if (whole == nullptr) {
      continue;
    }
    ++counts.whole;
    EXPECT_EQ(whole->from, recordStart);
    EXPECT_EQ(whole->next, at) << "record at " << recordStart;
    EXPECT_EQ(data.substr(whole->name, whole->nameSize), looked[0]);
    EXPECT_EQ(data.substr(whole->key, whole->keySize), looked[1]);
    EXPECT_EQ(data.substr(whole->date, whole->dateSize), looked[2]);
    std::string_view bytes = ahead.bytesOf(*whole);
    if (verbatim) {
      EXPECT_EQ(bytes, data.substr(recordStart, at - recordStart))
          << "record at " << recordStart;
    } else {
      EXPECT_EQ(bytes, written) << "record at " << recordStart;
    }
  }
  return counts;
}

TEST(FieldsAheadTest, WhatItHandsOutIsWhatTheReadingInOrderGives) {
  struct Case {
    std::size_t threads;  ///< the run's own among them
    int shortest;         ///< log2 of a stretch's least bytes
    bool awkward;
  };
  const Case kCases[] = {
      {1, 5, true},  // no reader: nothing read ahead
      {2, 5, false}, {2, 5, true}, {4, 15, false}, {4, 5, true},
      {9, 15, true}, {9, 5, true}, {16, 20, true},  // stretches too long for
                                                    // the region's size
  };
  // Over three regions, so that each one hands on to the next.
  for (bool awkward : {false, true}) {
    std::string data = userFile(20000, awkward, 7);
    for (const Case& c : kCases) {
      if (c.awkward != awkward) {
        continue;
      }
      SCOPED_TRACE(testing::Message()
                   << c.threads << " threads, stretches from 2^" << c.shortest
                   << (awkward ? ", awkward values" : ""));
      ASSERT_GT(data.size(), 2 * FieldsAhead::kRegion);
      Counts counts = walk(data, c.threads, c.shortest);
      if (!awkward) {
        EXPECT_EQ(counts.records, 20000u);
      }
      bool readsAhead =
          c.threads > 1 && (FieldsAhead::kRegion >> c.shortest) >= 1;
      if (readsAhead) {
        // Records come whole, unless a value needed gathering; those a
        // stretch's start cut are read in order.
        EXPECT_GT(counts.whole, awkward ? 0 : counts.records / 2);
      } else {
        EXPECT_EQ(counts.whole, 0u);
      }
    }
  }
}

}  // namespace
