/*
 * Pins the bytes of the failure reports, the message behind each tested code and the exit
 * statuses. Each test walks a table of cases, and the trace set for each row tells which one
 * failed while the rest still run. The expected texts are written out here and not taken from the
 * catalogue, so a change to an entry or to the way a report is joined shows as a mismatch.
 */
#include "services/runtime/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "services/runtime/failure.h"

namespace {

// One call of failureReport and the whole text it must return, with the CR LF pairs at both ends.
struct ReportCase {
  const char* name;
  FailureCode code;
  CodePosition position;
  std::string report;
};

TEST(MessagesTest, ReportFormsByteForByte) {
  // The rows reach each form of the report. Those for the start-up and low-level forms still pass
  // the position {1, 2}, so a position that found its way into their text would be caught.
  const ReportCase kCases[] = {
      {"numbered, full form",
       53,
       {1, 2},
       "\r\nFile not found in line No line number in module VELMORA  at "
       "address 0001:0002\r\n"},
      // Two spaces after VELMORA: the module name's own and the piece's.
      {"number without entry",
       1,
       {0, 0},
       "\r\nUnprintable error in line No line number in module VELMORA  at "
       "address 0000:0000\r\n"},
      {"capital hex with leading zeros",
       62,
       {0x0FD2, 0x01C8},
       "\r\nInput past end of file in line No line number in module VELMORA  "
       "at address 0FD2:01C8\r\n"},
      {"largest position",
       255,
       {0xFFFF, 0xABCD},
       "\r\nUnprintable error in line No line number in module VELMORA  at "
       "address FFFF:ABCD\r\n"},
      {"fatal, full form with its own message",
       kOutOfStackSpace,
       {2, 9},
       "\r\nOut of stack space in line No line number in module VELMORA  at "
       "address 0002:0009\r\n"},
      {"short form",
       kNoLineNumber,
       {3, 4},
       "\r\nNo line number in module VELMORA  at address 0003:0004\r\n"},
      {"start-up form has no position",
       0x9800,
       {1, 2},
       "\r\nRequires DOS 2.10 or later\r\n"},
      {"start-up out of memory",
       kStartupOutOfMemory,
       {1, 2},
       "\r\nOut of memory\r\n"},
      {"low-level form",
       0x9A03,
       {1, 2},
       "\r\nrun-time error R6003\r\n- integer divide by 0\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both sides are std::string, so length and content are compared, and a missing or doubled CR
    // LF fails.
    EXPECT_EQ(failureReport(c.code, c.position), c.report);
  }
}

TEST(MessagesTest, FailureMessages) {
  struct Case {
    FailureCode code;
    const char* message;
  };
  // The codes are decimal here and hexadecimal in the catalogue: 75 is 0x4B, which is entry
  // 0x104B. 255 has an entry of its own, while 1, 8, 60, 77 and 254 reach the same text through
  // the fallback.
  const Case kCases[] = {
      {3, "RETURN without GOSUB"},
      {5, "Illegal function call"},
      {6, "Overflow"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {16, "String formula too complex"},
      {52, "Bad file name or number"},
      {58, "File already exists"},
      {62, "Input past end of file"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {255, "Unprintable error"},
      // Numbers without an entry, at the edges of the gaps.
      {1, "Unprintable error"},
      {8, "Unprintable error"},
      {60, "Unprintable error"},
      {77, "Unprintable error"},
      {254, "Unprintable error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    // A string_view against a C string compares the characters, not the pointers.
    EXPECT_EQ(failureMessage(c.code), c.message);
  }
}

// Each name stands for the number whose message it reads as, so that a
// name given the wrong number shows here rather than in a failure report.
TEST(MessagesTest, NamedCodesGiveTheirMessages) {
  struct Case {
    FailureCode code;
    const char* message;
  };
  // Two names read "Out of memory": kOutOfMemory finds it among the numbered entries,
  // kStartupOutOfMemory under its own code. The text alone does not tell them apart; the start-up
  // row of the report test does, as that form has no position.
  const Case kCases[] = {
      {kReturnWithoutGosub, "RETURN without GOSUB"},
      {kIllegalFunctionCall, "Illegal function call"},
      {kOverflow, "Overflow"},
      {kOutOfMemory, "Out of memory"},
      {kDivisionByZero, "Division by zero"},
      {kTypeMismatch, "Type mismatch"},
      {kOutOfStringSpace, "Out of string space"},
      {kStringFormulaTooComplex, "String formula too complex"},
      {kDeviceTimeout, "Device timeout"},
      {kDeviceFault, "Device fault"},
      {kOutOfPaper, "Out of paper"},
      {kBadFileNameOrNumber, "Bad file name or number"},
      {kFileNotFound, "File not found"},
      {kBadFileMode, "Bad file mode"},
      {kFileAlreadyOpen, "File already open"},
      {kDeviceIoError, "Device I/O error"},
      {kFileAlreadyExists, "File already exists"},
      {kDiskFull, "Disk full"},
      {kInputPastEndOfFile, "Input past end of file"},
      {kBadRecordNumber, "Bad record number"},
      {kBadFileName, "Bad file name"},
      {kTooManyFiles, "Too many files"},
      {kDeviceUnavailable, "Device unavailable"},
      {kPermissionDenied, "Permission denied"},
      {kDiskNotReady, "Disk not ready"},
      {kDiskMediaError, "Disk-media error"},
      {kRenameAcrossDisks, "Rename across disks"},
      {kPathFileAccessError, "Path/File access error"},
      {kPathNotFound, "Path not found"},
      {kUnprintableError, "Unprintable error"},
      {kStringSpaceCorrupt, "String space corrupt"},
      {kOutOfStackSpace, "Out of stack space"},
      {kNoLineNumber, "No line number in "},
      {kStartupOutOfMemory, "Out of memory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failureMessage(c.code), c.message);
  }
  // Looked up directly, as reportFailure does: a break prints this text alone, without the report
  // around it.
  EXPECT_EQ(catalogueText(kBreakCode), "*Break*");
}

TEST(MessagesTest, ExitStatus) {
  struct Case {
    FailureCode code;
    int status;
  };
  // The status does not depend on a message: 1 has no entry and still ends as 1. Codes above the
  // numbered range share 255, or 0x9A03 cut to its low byte would pass for failure 3. The break is
  // the exception, with 130.
  const Case kCases[] = {
      {0, 0},
      {53, 53},
      {1, 1},
      {255, 255},
      {kBreakCode, 130},
      {kStringSpaceCorrupt, 255},
      {kOutOfStackSpace, 255},
      {kNoLineNumber, 255},
      {0x9800, 255},
      {0x9A03, 255},
  };
  // The trace prints the code in decimal, so 0x9800 shows as 38912.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(exitStatusFor(c.code), c.status);
  }
}

}  // namespace
