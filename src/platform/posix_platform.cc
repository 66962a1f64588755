/*
 * Builds the POSIX parts first, then platform_ over them, with console_ filling two places.
 */
#include "platform/posix_platform.h"

PosixPlatform::PosixPlatform()
    : files_(newPosixFileSystem()),
      console_(newPosixConsole()),
      clock_(newPosixClock()),
      printer_(newPosixPrinter()),
      platform_{*files_, *console_, *console_, *clock_, *printer_} {}

PosixPlatform::~PosixPlatform() = default;
