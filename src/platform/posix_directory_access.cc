/*
 * Tests write access for the real user ID; errors are positive.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/posix_platform.h"

int currentDirectoryWriteError() {
  return ::access(".", W_OK) == 0 ? 0 : errno;
}
