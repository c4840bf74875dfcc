// What a host directory entry becomes for DOS: its attribute byte, its stamp,
// the status of a failed system call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "platform/devices.h"

namespace norvask {

// The FAT-packed local time of `t` (high word the date, low word the time),
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
uint32_t PackStamp(time_t t);

// The DOS status for a failed host call's errno.
DosStatus StatusFromErrno(int err);

// The attribute byte that the host type and mode bits give, before the
// name, access and user.DOSATTRIB are looked at.
uint8_t AttrFromMode(mode_t mode);

// The attribute bits of a user.DOSATTRIB value in its text form ("0x22"), or
// -1 when `text` is not that form.
int ParseDosAttrib(const char* text, size_t n);

// Reads user.DOSATTRIB of entries, without following links. A file system
// that answers "not supported" once is not asked again.
class DosAttribReader {
 public:
  // The parsed value for `name` in the directory `dir_fd` on device `dev`, or
  // -1 when it has none (or it cannot be read).
  int Read(int dir_fd, const char* name, dev_t dev);

 private:
  long Get(int dir_fd, const char* name, char* buf, size_t n);

  static constexpr int kMaxDevices = 8;
  dev_t unsupported_[kMaxDevices] = {};
  int unsupported_count_ = 0;
  bool have_getxattrat_ = true;
};

}  // namespace norvask
