/*
 * Pushes a whole buffer through a descriptor that may be non-blocking, alternating writes with
 * waits for room, and tells whether two descriptors can reach one stream.
 */
#include "platform/linux/fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace norvask {

int WriteAll(int fd, const char* data, size_t n, int patience_ms) {
  return WriteAll(fd, data, n, patience_ms, &::write);
}

int WriteAll(int fd, const char* data, size_t n, int patience_ms, WriteCall write_call) {
  while (n > 0) {
    const ssize_t done = write_call(fd, data, n);
    if (done >= 0) {
      data += done;
      n -= static_cast<size_t>(done);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || patience_ms == 0) return errno;
    pollfd p{fd, POLLOUT, 0};
    // The patience starts afresh at each wait, so it bounds one stall and not the whole write. An
    // interrupted poll goes back to the write.
    const int ready = ::poll(&p, 1, patience_ms);
    if (ready == 0) return EAGAIN;
    if (ready < 0 && errno != EINTR) return errno;
  }
  return 0;
}

bool SameStream(int a, int b) {
  if (::isatty(a) && ::isatty(b)) return true;
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  // The memory devices (/dev/null, /dev/zero, /dev/full) keep no order to preserve.
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev && major(sa.st_rdev) != 1;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace norvask
