/*
 * Turns failure codes into message text, a full report and an exit status. A code up to
 * kUnprintableError is looked up 0x1000 higher in one table and any other code under its own
 * value; the report is pieced together from further entries of that table. The range a code falls
 * in decides the form of the report, and the exit status is worked out separately from the same
 * code. No state is kept between calls, so they need no order.
 */
#include "services/runtime/messages.h"

#include <array>

namespace {

struct Entry {
  std::uint16_t code;
  const char* text;
};

// Ascending by code, for the reader; the lookup is a plain scan.
constexpr Entry kCatalogue[] = {
    {0x1002, "Syntax error"},
    {0x1003, "RETURN without GOSUB"},
    {0x1004, "Out of DATA"},
    {0x1005, "Illegal function call"},
    {0x1006, "Overflow"},
    {0x1007, "Out of memory"},
    {0x1009, "Subscript out of range"},
    {0x100A, "Duplicate definition"},
    {0x100B, "Division by zero"},
    {0x100D, "Type mismatch"},
    {0x100E, "Out of string space"},
    {0x1010, "String formula too complex"},
    {0x1013, "No RESUME"},
    {0x1014, "RESUME without error"},
    {0x1018, "Device timeout"},
    {0x1019, "Device fault"},
    {0x101B, "Out of paper"},
    {0x1027, "CASE ELSE expected"},
    {0x1028, "Variable required"},
    {0x1032, "FIELD overflow"},
    {0x1033, "Internal error"},
    {0x1034, "Bad file name or number"},
    {0x1035, "File not found"},
    {0x1036, "Bad file mode"},
    {0x1037, "File already open"},
    {0x1038, "FIELD statement active"},
    {0x1039, "Device I/O error"},
    {0x103A, "File already exists"},
    {0x103B, "Bad record length"},
    {0x103D, "Disk full"},
    {0x103E, "Input past end of file"},
    {0x103F, "Bad record number"},
    {0x1040, "Bad file name"},
    {0x1043, "Too many files"},
    {0x1044, "Device unavailable"},
    {0x1045, "Communication-buffer overflow"},
    {0x1046, "Permission denied"},
    {0x1047, "Disk not ready"},
    {0x1048, "Disk-media error"},
    {0x1049, "Advanced feature unavailable"},
    {0x104A, "Rename across disks"},
    {0x104B, "Path/File access error"},
    {0x104C, "Path not found"},
    {0x10FF, "Unprintable error"},
    {0x8000, "Redo from start"},
    {0x8001, "Bytes free\r"},
    {0x8006, "Random-number seed (-32768 to 32767)"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x8009, " of "},
    {0x800A, "line "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x800D, "*Break*"},
    {0x9000, "String space corrupt"},
    {0x9005, "Error in EXE file"},
    {0x9006, "STOP"},
    {0x9007, "Out of stack space"},
    {0x9400, "No line number in "},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9801, "Error during run-time initialization"},
    {0x9802, "Out of memory"},
    {0x9803, "DOS memory-arena error"},
    {0x9804, "Far heap corrupt"},
    {0x9A00, "R6000\r\n- stack overflow\r\n"},
    {0x9A02, "R6002\r\n- floating point not loaded\r\n"},
    {0x9A03, "R6003\r\n- integer divide by 0\r\n"},
    {0x9A08, "R6008\r\n- not enough space for arguments\r\n"},
    {0x9A09, "R6009\r\n- not enough space for environment\r\n"},
    {0x9A0C, "R6012\r\n- illegal near pointer use\r\n"},
    {0x9A0D, "R6013\r\n- illegal far pointer use\r\n"},
    {0x9A0E, "R6014\r\n- control-BREAK encountered\r\n"},
    {0x9A0F, "R6015\r\n- unexpected interrupt\r\n"},
    {0x9AFF, "\r\nrun-time error "},
};

// A numbered failure's message is the entry of its number above this.
constexpr std::uint16_t kNumberedEntries = 0x1000;

// Zero passes too: failureMessage(0) looks up 0x1000, finds no entry and gives the unprintable
// text.
bool isNumbered(FailureCode code) {
  return code <= kUnprintableError;
}

// The program's own descriptor: its module name and an empty line table.
constexpr std::string_view kModuleName = "VELMORA ";

// Appends exactly four digits, highest first, so small values keep their leading zeros: 0x01C8 is
// shifted by 12, 8, 4 and 0 and gives 0, 1, C, 8.
void appendHex4(std::string& out, std::uint16_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0xF];
  }
}

}  // namespace

std::string_view catalogueText(std::uint16_t code) {
  for (const Entry& entry : kCatalogue) {
    if (entry.code == code) {
      // The view refers to a string literal, so it stays valid for the whole run.
      return entry.text;
    }
  }
  return {};
}

std::string_view failureMessage(FailureCode code) {
  // Failure 53 is 0x35 and is looked up as 0x1035; 0x9007 is looked up unchanged.
  std::string_view text = catalogueText(
      isNumbered(code) ? static_cast<std::uint16_t>(kNumberedEntries + code)
                       : code);
  return text.empty() ? catalogueText(kNumberedEntries + kUnprintableError)
                      : text;
}

std::string failureReport(FailureCode code, CodePosition position) {
  std::string out = "\r\n";
  // This range lies inside the one tested next, so it must come first. The 0x9AFF text brings its
  // own leading CR LF and therefore replaces `out` instead of being appended; the entry supplies
  // the closing CR LF.
  if (code >= 0x9A00 && code <= 0x9A0F) {
    out = std::string(catalogueText(0x9AFF));
    out += catalogueText(code);
    return out;
  }
  // The position is left out here: 0x9800 gives its message between two CR LF pairs and nothing
  // more.
  if (code >= 0x9800) {
    out += failureMessage(code);
    out += "\r\n";
    return out;
  }
  // The message of kNoLineNumber is the 0x9400 text that follows for both forms, so it is skipped
  // here or it would appear twice.
  if (code != kNoLineNumber) {
    out += failureMessage(code);
    out += catalogueText(0x8008);
    // With an empty line table the line part never finds a line number.
    out += catalogueText(0x800A);
  }
  out += catalogueText(0x9400);
  out += catalogueText(0x800B);
  out += kModuleName;
  out += catalogueText(0x800C);
  appendHex4(out, position.unit);
  out += ':';
  appendHex4(out, position.statement);
  out += "\r\n";
  return out;
}

int exitStatusFor(FailureCode code) {
  if (code == 0) {
    return 0;
  }
  // Tested by itself because the break's code lies above the numbered range and would otherwise
  // end as 255. By shell convention 130 is 128 plus the number of SIGINT, 2.
  if (code == kBreakCode) {
    return 130;
  }
  if (isNumbered(code)) {
    return code;
  }
  // An exit status keeps only the low eight bits on POSIX systems: 0x9800 returned as it is would
  // arrive as 0 and read as success.
  return 255;
}
