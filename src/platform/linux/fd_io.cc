#include "platform/linux/fd_io.h"

#include <poll.h>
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

}  // namespace norvask
