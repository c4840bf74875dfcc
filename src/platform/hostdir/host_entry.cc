#include "platform/hostdir/host_entry.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/devices.h"

#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif

namespace norvask {
namespace {

constexpr uint32_t kFirstStamp = (0u << 25) | (1u << 21) | (1u << 16);
constexpr uint32_t kLastStamp = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

struct XattrArgs {  // struct xattr_args of getxattrat(2)
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

}  // namespace

uint32_t PackStamp(time_t t) {
  struct tm lt {};
  if (localtime_r(&t, &lt) == nullptr) return t < 0 ? kFirstStamp : kLastStamp;
  const int year = lt.tm_year + 1900;
  if (year < 1980) return kFirstStamp;
  if (year > 2107) return kLastStamp;
  const int second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
  const auto date = static_cast<uint32_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  const auto time = static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (second / 2));
  return date << 16 | time;
}

DosStatus StatusFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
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
  if (S_ISREG(mode)) return (mode & S_IWUSR) ? kAttrArchive : kAttrArchive | kAttrReadOnly;
  return kAttrSystem;  // links, devices, FIFOs, sockets
}

int ParseDosAttrib(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == '\0') --n;  // writers may store the terminator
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
  return static_cast<int>(value & 0xFF);
}

long DosAttribReader::Get(int dir_fd, const char* name, char* buf, size_t n) {
#ifdef SYS_getxattrat
  if (have_getxattrat_) {
    XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(n), 0};
    const long got =
        syscall(SYS_getxattrat, dir_fd, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &args, sizeof args);
    if (got >= 0 || errno != ENOSYS) return got;
    have_getxattrat_ = false;
  }
#endif
  char path[300];
  const int len = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dir_fd, name);
  if (len < 0 || static_cast<size_t>(len) >= sizeof path) return -1;
  return lgetxattr(path, "user.DOSATTRIB", buf, n);
}

int DosAttribReader::Read(int dir_fd, const char* name, dev_t dev) {
  for (int i = 0; i < unsupported_count_; ++i) {
    if (unsupported_[i] == dev) return -1;
  }
  char value[16];
  const long got = Get(dir_fd, name, value, sizeof value);
  if (got >= 0) return ParseDosAttrib(value, static_cast<size_t>(got));
  if ((errno == ENOTSUP || errno == EOPNOTSUPP) && unsupported_count_ < kMaxDevices) {
    unsupported_[unsupported_count_++] = dev;
  }
  return -1;
}

}  // namespace norvask
