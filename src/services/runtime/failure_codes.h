// The failure codes the program raises, by the message each one reports:
// a numbered failure's code is its error number (its message is catalogue
// entry 0x1000 plus the number); the others are the catalogue's own codes.
#ifndef VELMORA_SERVICES_RUNTIME_FAILURE_CODES_H_
#define VELMORA_SERVICES_RUNTIME_FAILURE_CODES_H_

#include <cstdint>

using FailureCode = std::uint16_t;

/// Numbered failures, 1 to 255.
constexpr FailureCode kReturnWithoutGosub = 3;
constexpr FailureCode kIllegalFunctionCall = 5;
constexpr FailureCode kOverflow = 6;
constexpr FailureCode kOutOfMemory = 7;
constexpr FailureCode kDivisionByZero = 11;
constexpr FailureCode kTypeMismatch = 13;
constexpr FailureCode kOutOfStringSpace = 14;
constexpr FailureCode kStringFormulaTooComplex = 16;
constexpr FailureCode kDeviceTimeout = 24;
constexpr FailureCode kDeviceFault = 25;
constexpr FailureCode kOutOfPaper = 27;
constexpr FailureCode kBadFileNameOrNumber = 52;
constexpr FailureCode kFileNotFound = 53;
constexpr FailureCode kBadFileMode = 54;
constexpr FailureCode kFileAlreadyOpen = 55;
constexpr FailureCode kDeviceIoError = 57;
constexpr FailureCode kFileAlreadyExists = 58;
constexpr FailureCode kDiskFull = 61;
constexpr FailureCode kInputPastEndOfFile = 62;
constexpr FailureCode kBadRecordNumber = 63;
constexpr FailureCode kBadFileName = 64;
constexpr FailureCode kTooManyFiles = 67;
constexpr FailureCode kDeviceUnavailable = 68;
constexpr FailureCode kPermissionDenied = 70;
constexpr FailureCode kDiskNotReady = 71;
constexpr FailureCode kDiskMediaError = 72;
constexpr FailureCode kRenameAcrossDisks = 74;
constexpr FailureCode kPathFileAccessError = 75;
constexpr FailureCode kPathNotFound = 76;
/// The highest number, and the message of a number without an entry.
constexpr FailureCode kUnprintableError = 255;

/// The break, which ends the run as a failure does.
constexpr FailureCode kBreakCode = 0x800D;

/// Failures without number.
constexpr FailureCode kStringSpaceCorrupt = 0x9000;
constexpr FailureCode kOutOfStackSpace = 0x9007;
constexpr FailureCode kNoLineNumber = 0x9400;
constexpr FailureCode kStartupOutOfMemory = 0x9802;

#endif  // VELMORA_SERVICES_RUNTIME_FAILURE_CODES_H_
