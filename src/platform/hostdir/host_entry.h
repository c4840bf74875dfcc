// What a host directory entry becomes for DOS: its attribute byte, its stamp,
// the status of a failed system call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>

#include "platform/devices.h"

namespace norvask {

// The FAT-packed local time of `t` (high word the date, low word the time),
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
uint32_t PackStamp(time_t t);

// PackStamp for many times, on one thread: the same stamp for every `t`, with
// far fewer localtime_r calls (each takes a process-wide lock). It learns the
// local time's offset from UTC at points 2^18 seconds (three days) apart, once
// each; a time between two points of one offset is that offset away from UTC
// and is packed by date arithmetic alone. Each time is PackStamp's where that
// does not hold or cannot be known: between points of two offsets (a change
// of offset or a leap second between them), next to a point that is a leap
// second itself, before 1970 and after early 2108. The points are kept in a
// table of one byte each (17 KB, made when first used).
//
// What it takes on trust: that no offset changes and changes back between
// two neighbouring points, which neither would show. The shortest such swing
// of the time-zone database lasts four days (1939), the shortest since 1980
// seven. The time zone must stay as it is while a packer lives.
class StampPacker {
 public:
  uint32_t Pack(time_t t);

 private:
  static constexpr int kStepBits = 18;
  static constexpr int64_t kFirstPoint = 0;                                              // 1970-01-01
  static constexpr int64_t kLastPoint = (4354819200 + int64_t{4} * 86400) >> kStepBits;  // 2108-01-03
  static constexpr int kMaxOffsets = 254;
  enum : uint8_t { kUnknown = 0, kIrregular = 1, kFirstOffset = 2 };

  // Asks for the offset at table point `k` and notes its code: an offsets_
  // index, or kIrregular.
  uint8_t Learn(int64_t k);

  std::unique_ptr<uint8_t[]> codes_;   // of the points kFirstPoint..kLastPoint
  int32_t offsets_[kMaxOffsets] = {};  // code kFirstOffset + i stands for offsets_[i]
  int offset_count_ = 0;
};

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
