/*
 * Turns what the host reports about a directory entry into DOS terms: packed local-time stamps,
 * status codes and attribute bits. A stamp comes either straight from localtime_r or, for times in
 * a tabulated range, from a UTC offset learned once and reused with plain arithmetic. Stored
 * attributes are fetched as text from an extended attribute, then parsed to a byte, or -1 when
 * there are none to use. The stamp packer and the attribute reader remember what they learn
 * without taking a lock, so neither object may be called from two threads at once.
 */
#include "platform/hostdir/host_entry.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/devices.h"

#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
// For headers older than the call. On other architectures without the macro, only the /proc route
// in DosAttribReader::Get is compiled.
#define SYS_getxattrat 464
#endif

namespace norvask {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr uint32_t kFirstStamp = (0u << 25) | (1u << 21) | (1u << 16);
constexpr uint32_t kLastStamp = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

struct XattrArgs {  // struct xattr_args of getxattrat(2)
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar: the
// eras of 400 years from 0000-03-01, as date libraries count.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count with the year before, which puts the leap day at the end of the
  // year. 1970-01-01 becomes year 1969, era 4, year 369 of it and day 306, and the result is 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so the 399 makes negative years round down.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The stamp of a local time given as seconds since 1970-01-01 00:00:00 of
// its own calendar, clamped as PackStamp clamps. Between the clamps the
// seconds since 1980 fit 32 bits, and the way back to the date works on them.
uint32_t PackLocal(int64_t local) {
  constexpr int64_t kLocal1980 = 315532800;   // 1980-01-01 00:00:00
  constexpr int64_t kLocal2108 = 4354819200;  // 2108-01-01 00:00:00
  if (local < kLocal1980) return kFirstStamp;
  if (local >= kLocal2108) return kLastStamp;
  const auto since = static_cast<uint32_t>(local - kLocal1980);
  const uint32_t second_of_day = since % 86400;
  // 719468 days lead to 1970-01-01 and 3652 more to 1980-01-01 (ten years, two of them leap).
  const uint32_t days = since / 86400 + 719468 + 3652;  // since 0000-03-01
  const uint32_t era = days / 146097;
  const uint32_t day_of_era = days - era * 146097;
  // Takes the leap days out before dividing by 365, or the last days of a cycle would run into the
  // next year. 1980-02-29 is day 138791 of era 4: year 379, day 365, shifted month 11, which gives
  // month 2, day 29 and year 1600 + 379 + 1.
  const uint32_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const uint32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const uint32_t shifted_month = (5 * day_of_year + 2) / 153;  // from March
  const uint32_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const uint32_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const uint32_t year = era * 400 + year_of_era + (month <= 2 ? 1 : 0);
  const uint32_t minute_of_day = second_of_day / 60;
  const uint32_t date = (year - 1980) << 9 | month << 5 | day;
  const uint32_t time = (minute_of_day / 60) << 11 | (minute_of_day % 60) << 5 | (second_of_day % 60) / 2;
  return date << 16 | time;
}

// How far the local time at `t` is ahead of UTC, as the fields localtime_r
// gives show it (in a zone that counts leap seconds, less those so far); false
// when `t` is a leap second itself, or has no local time.
bool OffsetAt(int64_t t, int32_t* offset) {
  const time_t at = t;
  struct tm lt {};
  if (localtime_r(&at, &lt) == nullptr || lt.tm_sec > 59) return false;
  const int64_t local =
      DaysFromCivil(lt.tm_year + int64_t{1900}, lt.tm_mon + 1, lt.tm_mday) * kSecondsPerDay +
      int64_t{lt.tm_hour} * 3600 + int64_t{lt.tm_min} * 60 + lt.tm_sec;
  const int64_t ahead = local - t;
  // Checked before narrowing, so that an odd offset is refused rather than cut short.
  if (ahead < INT32_MIN || ahead > INT32_MAX) return false;
  *offset = static_cast<int32_t>(ahead);
  return true;
}

}  // namespace

uint32_t PackStamp(time_t t) {
  struct tm lt {};
  // localtime_r fails when the year does not fit its field, so the sign of `t` tells which end to
  // clamp to.
  if (localtime_r(&t, &lt) == nullptr) return t < 0 ? kFirstStamp : kLastStamp;
  const int year = lt.tm_year + 1900;
  if (year < 1980) return kFirstStamp;
  if (year > 2107) return kLastStamp;
  // A leap second would give 30 two-second units; held at 59 it gives 29, the highest used.
  const int second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
  const auto date = static_cast<uint32_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  const auto time = static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (second / 2));
  return date << 16 | time;
}

uint32_t StampPacker::Pack(time_t t) {
  const int64_t k = t >> kStepBits;  // rounds down
  if (k < kFirstPoint || k >= kLastPoint) return PackStamp(t);
  // Made on the first time in range. The extra element is for `k + 1`, which can be kLastPoint
  // itself.
  if (!codes_) codes_ = std::make_unique<uint8_t[]>(kLastPoint - kFirstPoint + 1);
  uint8_t from = codes_[k - kFirstPoint];
  uint8_t to = codes_[k + 1 - kFirstPoint];
  if (from == kUnknown) from = Learn(k);
  if (to == kUnknown) to = Learn(k + 1);
  // An offset is used only when both ends of the step have the same one. A step with a clock
  // change between them, or with an end that has no offset, goes through localtime_r.
  if (from < kFirstOffset || to != from) return PackStamp(t);
  return PackLocal(t + offsets_[from - kFirstOffset]);
}

uint8_t StampPacker::Learn(int64_t k) {
  uint8_t& code = codes_[k - kFirstPoint];
  // Set first, so that a point that fails below is not asked about again.
  code = kIrregular;
  int32_t offset = 0;
  if (!OffsetAt(k << kStepBits, &offset)) return code;
  int i = 0;
  while (i < offset_count_ && offsets_[i] != offset) ++i;
  // With the table full, a new offset leaves its point irregular: times around it still get their
  // stamp from PackStamp, only more slowly.
  if (i == offset_count_ && offset_count_ < kMaxOffsets) offsets_[offset_count_++] = offset;
  if (i < offset_count_) code = static_cast<uint8_t>(kFirstOffset + i);
  return code;
}

DosStatus StatusFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    // Opening a subdirectory with O_NOFOLLOW fails with this or ENOTDIR when a link has taken its
    // name.
    case ELOOP:
      return kPathNotFound;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kNotReady;
    default:
      return kGeneralFailure;
  }
}

uint8_t AttrFromMode(mode_t mode) {
  if (S_ISDIR(mode)) return kAttrDirectory;
  // Looks at the owner's write bit alone, not at whether this process may write: mode 0444 is
  // read-only even for root.
  if (S_ISREG(mode)) return (mode & S_IWUSR) ? kAttrArchive : kAttrArchive | kAttrReadOnly;
  return kAttrSystem;  // links, devices, FIFOs, sockets
}

int ParseDosAttrib(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == '\0') --n;  // writers may store the terminator
  // At most eight digits after the prefix, so `value` cannot overflow its 32 bits; a bare "0x" is
  // refused.
  if (n < 3 || n > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return -1;
  unsigned value = 0;
  for (size_t i = 2; i < n; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return -1;
    }
    value = value << 4 | digit;
  }
  // Keeps the low byte: "0x120" gives 0x20. The result is 0 to 255, so it cannot be mistaken for
  // the -1 of a refused text.
  return static_cast<int>(value & 0xFF);
}

long DosAttribReader::Get(int dir_fd, const char* name, char* buf, size_t n) {
#ifdef SYS_getxattrat
  if (have_getxattrat_) {
    XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(n), 0};
    const long got =
        syscall(SYS_getxattrat, dir_fd, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &args, sizeof args);
    // Any failure but ENOSYS is the answer, its errno left for Read to judge. ENOSYS means the
    // kernel lacks the call, and later reads go straight to /proc.
    if (got >= 0 || errno != ENOSYS) return got;
    have_getxattrat_ = false;
  }
#endif
  char path[300];
  const int len = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dir_fd, name);
  if (len < 0 || static_cast<size_t>(len) >= sizeof path) return -1;
  // The descriptor's link in the middle of the path is followed, but a link as the last name is
  // not, as with AT_SYMLINK_NOFOLLOW above.
  return lgetxattr(path, "user.DOSATTRIB", buf, n);
}

int DosAttribReader::Read(int dir_fd, const char* name, dev_t dev) {
  for (int i = 0; i < unsupported_count_; ++i) {
    if (unsupported_[i] == dev) return -1;
  }
  // Room for the ten characters ParseDosAttrib accepts and some terminators; a longer value fails
  // with ERANGE and counts as none.
  char value[16];
  const long got = Get(dir_fd, name, value, sizeof value);
  if (got >= 0) return ParseDosAttrib(value, static_cast<size_t>(got));
  // Only an error that speaks for the whole file system rules the device out; a file that merely
  // lacks the attribute (ENODATA) does not. Once the list is full, further devices are asked each
  // time.
  if ((errno == ENOTSUP || errno == EOPNOTSUPP) && unsupported_count_ < kMaxDevices) {
    unsupported_[unsupported_count_++] = dev;
  }
  return -1;
}

}  // namespace norvask
