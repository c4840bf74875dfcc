#include "platform/linux/host_printer.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/fd_io.h"

namespace norvask {
namespace {

bool SetBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int HostPrinter::Write(const char* data, size_t n) {
  if (fd_ < 0) return kNotReady;
  if (!utf8_) {
    const int err = WriteAll(fd_, data, n, patience_ms_);
    return err == 0 ? 0 : PrinterStatus(err);
  }
  // Converted piece by piece into a fixed buffer: one piece, one write, for
  // every statement of the listing.
  while (n > 0) {
    const size_t take = n < kChunk ? n : kChunk;
    const size_t len = ToUtf8(*glyphs_, data, take, utf8_buffer_, /*keep_line_ends=*/true);
    if (const int err = WriteAll(fd_, utf8_buffer_, len, patience_ms_); err != 0) return PrinterStatus(err);
    data += take;
    n -= take;
  }
  return 0;
}

int PrinterStatus(int err) {
  switch (err) {
    case ENOSPC:
      return kOutOfPaper;
    case EIO:
      return kWriteFault;
    case ENXIO:
    case ENODEV:
    case EBUSY:
    case EAGAIN:
      return kNotReady;
    default:
      return kGeneralFailure;
  }
}

std::unique_ptr<HostPrinter> OpenPrinter(const std::string& path, bool create, int patience_ms) {
  if (path == "-") return std::make_unique<HostPrinter>(UniqueFd(), STDOUT_FILENO, true, patience_ms);
  const auto not_a_printer = [](const struct stat& st) { return S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode); };
  const auto unopened = [] { return std::make_unique<HostPrinter>(UniqueFd(), -1, false, 0); };
  struct stat st {};
  // A drive is never opened for writing, not even by mistake.
  if (::stat(path.c_str(), &st) == 0 && not_a_printer(st)) return unopened();
  const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || not_a_printer(st)) return unopened();
  const bool raw = S_ISCHR(st.st_mode);
  // A parallel port told to report errors at once may block while the printer
  // takes bytes, never for a person; a regular file never blocks anyway. The
  // ioctl goes to parallel ports alone, as its number means nothing elsewhere.
  const bool parallel_port = raw && major(st.st_rdev) == LP_MAJOR;
  if ((parallel_port && ::ioctl(fd.Get(), LPABORT, 1) == 0) || S_ISREG(st.st_mode)) SetBlocking(fd.Get());
  const int raw_fd = fd.Get();
  return std::make_unique<HostPrinter>(std::move(fd), raw_fd, !raw, patience_ms);
}

}  // namespace norvask
