// The printer LPT1 on a Linux host.
#pragma once

#include <memory>
#include <string>

#include "platform/devices.h"

namespace norvask {

// The printer status of a failed write's errno: ENOSPC out of paper, EIO write
// fault, ENXIO/ENODEV/EBUSY/EAGAIN not ready, anything else general failure.
int PrinterStatus(int err);

// Opens LPT1 on `path` without waiting for anything:
// - "-" is standard output;
// - a character device receives the code page 437 bytes as they are; a
//   parallel port is told to report errors at once (LPABORT), any other
//   device is written without blocking;
// - a regular file (created when `create` and missing; appended to, never
//   truncated), standard output, a FIFO or a socket receive UTF-8 glyphs as
//   the console shows them, with the CR LF line ends kept.
// A path that cannot be opened, or that names a directory or a block device
// (never written), gives a printer whose every write fails with kNotReady.
std::unique_ptr<PrinterDevice> OpenPrinter(const std::string& path, bool create);

}  // namespace norvask
