/*
 * Tables of rows pin down which failure number an errno value gives in a file operation, and how
 * the yes-or-no questions about an error are answered. Loops walk the tables with EXPECT checks,
 * which let the loop go on after a mismatch, so one run shows each row that broke. Because a loop
 * hides which row was at work, the messages carry the operation's name and the system's text for
 * the error. The table of operation names also serves as the list of operations that the lock test
 * goes through.
 */
#include "services/files/file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// An enum class does not print as its name, so failure messages take the text from here.
struct OperationName {
  FileOperation operation;
  const char* name;
};

// An operation added here also enters the lock test, which expects 70 for it unless that test's
// kOthers gives another number.
const OperationName kOperations[] = {
    {FileOperation::openForReading, "openForReading"},
    {FileOperation::create, "create"},
    {FileOperation::openForAppending, "openForAppending"},
    {FileOperation::createEmpty, "createEmpty"},
    {FileOperation::access, "access"},
    {FileOperation::write, "write"},
    {FileOperation::closeChannel, "closeChannel"},
    {FileOperation::closeCreated, "closeCreated"},
    {FileOperation::rename, "rename"},
    {FileOperation::openForSync, "openForSync"},
    {FileOperation::sync, "sync"},
    {FileOperation::lock, "lock"},
    {FileOperation::listDirectory, "listDirectory"},
    {FileOperation::archive, "archive"},
};

// A linear search through the table; an operation with no row gives "?" so that a failure message
// can still be printed.
const char* nameOf(FileOperation operation) {
  for (const OperationName& o : kOperations) {
    if (o.operation == operation) {
      return o.name;
    }
  }
  return "?";
}

// One expected mapping. The lock test reuses the type for its exceptions and reads only
// `operation` and `code` there, which is why its `error` is 0.
struct ErrorCase {
  FileOperation operation;
  int error;
  FailureCode code;
};

TEST(FailureForTest, EachOperationGivesItsNumbers) {
  // The same error gives different numbers by operation, so a row cannot be carried over from one
  // to another: ENOSPC is 67 for create, 61 for write, 75 for openForAppending and 5 for rename.
  const ErrorCase kCases[] = {
      // A name the listing had but the open no longer finds: not found.
      {FileOperation::openForReading, ENOENT, 53},
      {FileOperation::openForReading, EIO, 53},
      {FileOperation::openForReading, EMFILE, 53},
      {FileOperation::openForReading, ENOTDIR, 76},
      {FileOperation::openForReading, ELOOP, 76},
      {FileOperation::openForReading, EACCES, 75},
      {FileOperation::openForReading, EISDIR, 75},
      {FileOperation::create, ENOSPC, 67},
      {FileOperation::create, EDQUOT, 67},
      {FileOperation::create, EMLINK, 67},
      {FileOperation::create, ENAMETOOLONG, 76},
      {FileOperation::create, EACCES, 75},
      {FileOperation::create, EIO, 75},
      {FileOperation::openForAppending, ENOTDIR, 76},
      {FileOperation::openForAppending, EACCES, 75},
      {FileOperation::openForAppending, ENOSPC, 75},
      {FileOperation::createEmpty, ENOSPC, 67},
      {FileOperation::createEmpty, EMLINK, 67},
      {FileOperation::createEmpty, ENOTDIR, 76},
      {FileOperation::createEmpty, EROFS, 75},
      {FileOperation::access, EIO, 75},
      {FileOperation::access, ENOSPC, 75},
      {FileOperation::write, ENOSPC, 61},
      {FileOperation::write, EDQUOT, 61},
      {FileOperation::write, EFBIG, 61},
      {FileOperation::write, EIO, 75},
      {FileOperation::closeChannel, ENOSPC, 61},
      {FileOperation::closeChannel, EIO, 75},
      {FileOperation::closeCreated, EDQUOT, 61},
      {FileOperation::closeCreated, EIO, 75},
      {FileOperation::rename, ENOENT, 53},
      {FileOperation::rename, ENOTDIR, 76},
      {FileOperation::rename, EACCES, 70},
      {FileOperation::rename, EPERM, 70},
      {FileOperation::rename, EEXIST, 58},
      {FileOperation::rename, EXDEV, 74},
      {FileOperation::rename, EIO, 5},
      {FileOperation::rename, ENOSPC, 5},
      {FileOperation::openForSync, ENOENT, 53},
      {FileOperation::openForSync, EACCES, 75},
      {FileOperation::sync, ENOSPC, 61},
      {FileOperation::sync, EIO, 75},
      {FileOperation::lock, ENOLCK, 70},
      {FileOperation::lock, EIO, 75},
      {FileOperation::listDirectory, EACCES, 75},
      {FileOperation::listDirectory, ENOENT, 76},
      {FileOperation::listDirectory, EIO, 76},
      {FileOperation::archive, ENOENT, 76},
      {FileOperation::archive, ENOTDIR, 76},
      {FileOperation::archive, ENOSPC, 61},
      {FileOperation::archive, EMLINK, 61},
      {FileOperation::archive, EXDEV, 74},
      {FileOperation::archive, EEXIST, 75},
      {FileOperation::archive, EACCES, 75},
  };
  for (const ErrorCase& c : kCases) {
    EXPECT_EQ(failureFor(c.operation, c.error), c.code)
        << nameOf(c.operation) << " " << errorText(c.error);
  }
}

// A lock conflict is 70 "Permission denied" wherever another program can
// hold the file; where only this run can, it is no conflict of that kind.
TEST(FailureForTest, LockConflictsGive70WhereAnotherHolderCanBeThere) {
  // On Linux EWOULDBLOCK and EAGAIN are the same value. Listing both is harmless in an array and
  // covers platforms where they differ.
  const int kLockErrors[] = {EAGAIN,  EWOULDBLOCK, EBUSY,
                             ETXTBSY, EDEADLK,     ENOLCK};
  // The exceptions to 70. Each number equals the one the table above expects for EIO in that
  // operation where it has such a row, for example 5 for rename and 76 for listDirectory.
  const ErrorCase kOthers[] = {
      {FileOperation::create, 0, 75}, {FileOperation::closeCreated, 0, 75},
      {FileOperation::rename, 0, 5},  {FileOperation::openForSync, 0, 75},
      {FileOperation::sync, 0, 75},   {FileOperation::listDirectory, 0, 76},
  };
  for (const OperationName& o : kOperations) {
    // 70 holds unless kOthers has a row for the operation: write stays at 70, while rename becomes
    // 5 for each of the lock errors.
    FailureCode expected = 70;
    for (const ErrorCase& other : kOthers) {
      if (other.operation == o.operation) {
        expected = other.code;
      }
    }
    for (int error : kLockErrors) {
      EXPECT_EQ(failureFor(o.operation, error), expected)
          << o.name << " " << errorText(error);
    }
  }
}

TEST(FileErrorsTest, QuestionsAboutAnError) {
  struct Case {
    int error;
    bool missingFile, missingOnPath, alreadyThere, refused;
  };
  // A missing file is also missing on its path, but not the other way round: ENOENT answers yes to
  // both, ENOTDIR only to the second. EIO and EAGAIN answer no to all four questions.
  const Case kCases[] = {
      {ENOENT, true, true, false, false},
      {ENOTDIR, false, true, false, false},
      {ELOOP, false, true, false, false},
      {ENAMETOOLONG, false, true, false, false},
      {EEXIST, false, false, true, false},
      {EACCES, false, false, false, true},
      {EPERM, false, false, false, true},
      {EROFS, false, false, false, true},
      {EISDIR, false, false, false, true},
      {EIO, false, false, false, false},
      {EAGAIN, false, false, false, false},
  };
  for (const Case& c : kCases) {
    // The checks below compare plain booleans, so without this trace a failure would not say which
    // error it belongs to.
    SCOPED_TRACE(errorText(c.error));
    EXPECT_EQ(isMissingFile(c.error), c.missingFile);
    EXPECT_EQ(isMissingOnPath(c.error), c.missingOnPath);
    EXPECT_EQ(isAlreadyThere(c.error), c.alreadyThere);
    EXPECT_EQ(isRefused(c.error), c.refused);
  }
  // A write that took nothing is reported as a full disk: 61 when writing.
  EXPECT_EQ(failureFor(FileOperation::write, fullDiskError()), 61);
  // The error made for a taken name has to be recognised by the matching question, since callers
  // test for it that way.
  EXPECT_TRUE(isAlreadyThere(alreadyThereError()));
}

}  // namespace
