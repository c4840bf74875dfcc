#include "platform/linux/fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace norvask {

int WriteAll(int fd, const char* data, size_t n, WhenBusy busy) {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done >= 0) {
      data += done;
      n -= static_cast<size_t>(done);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && busy == WhenBusy::kWait) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return errno;
  }
  return 0;
}

bool SameStream(int a, int b) {
  if (::isatty(a) && ::isatty(b)) return true;
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace norvask
