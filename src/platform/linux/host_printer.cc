#include "platform/linux/host_printer.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/coarse_clock.h"

namespace norvask {
namespace {

bool SetBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the whole set of status flags, so the others, such as O_APPEND, are read
  // first and passed back.
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// When a hand-over is due after a write at `then`.
timespec DueAfter(timespec then) {
  then.tv_nsec += kHandOverNanos;
  // One carry is enough only while kHandOverNanos is no more than a second.
  if (then.tv_nsec >= 1'000'000'000L) {
    then.tv_nsec -= 1'000'000'000L;
    ++then.tv_sec;
  }
  return then;
}

// The bytes that text[0..n) becomes on the device.
size_t DeviceLength(const GlyphTable& glyphs, const char* text, size_t n, bool utf8) {
  if (!utf8) return n;
  size_t len = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Line ends count as one byte because Write converts with keep_line_ends; the two must agree,
    // or the counts drift from what was sent.
    len += (c == '\r' || c == '\n') ? 1 : glyphs[c].len;
  }
  return len;
}

// How many bytes of text[0..n) went out whole in the first `sent` device bytes.
size_t TextSent(const GlyphTable& glyphs, const char* text, size_t n, size_t sent, bool utf8) {
  if (!utf8) return std::min(n, sent);
  size_t i = 0;
  for (size_t len = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t glyph = (c == '\r' || c == '\n') ? 1 : glyphs[c].len;
    // A glyph counts only when all its bytes are out: with glyphs of 1 and 3 bytes and 3 bytes
    // sent, the second would need 4, so the result is 1 and 2 bytes are left over.
    if (len + glyph > sent) break;
    len += glyph;
  }
  return i;
}

}  // namespace

HostPrinter::HostPrinter(UniqueFd owned, int fd, bool utf8, int patience_ms, bool regular_file)
    : owned_(std::move(owned)),
      fd_(fd),
      utf8_(utf8),
      patience_ms_(patience_ms),
      regular_file_(regular_file),
      due_(DueAfter(CoarseNow())),
      out_(utf8 ? new char[kChunk * kMaxGlyphBytes] : nullptr) {}

DosStatus HostPrinter::Write(const char* data, size_t n, size_t* taken, PrinterWatcher* watcher) {
  *taken = 0;
  partial_ = 0;
  if (fd_ < 0) return kNotReady;
  size_t done = 0;
  int err = 0;
  while (done < n && err == 0) {
    // At most 20480 text bytes a turn, so that their glyphs, up to 3 bytes each, fit the 61440
    // bytes of out_.
    const size_t take = std::min(n - done, kChunk);
    const char* out = data + done;
    size_t out_len = take;
    if (utf8_) {
      out_len = ToUtf8(*glyphs_, data + done, take, out_.get(), /*keep_line_ends=*/true);
      out = out_.get();
    }
    size_t piece_done = take;
    // The offset done goes along as the base, so that the watcher hears counts from the start of
    // the whole text and not of this piece.
    err = WritePiece(data + done, take, out, out_len, done, &piece_done, watcher);
    done += piece_done;
  }
  due_ = DueAfter(CoarseNow());
  *taken = done;
  return err == 0 ? kOk : PrinterStatus(err);
}

int HostPrinter::WritePiece(const char* in, size_t in_len, const char* out, size_t out_len, size_t base,
                            size_t* in_done, PrinterWatcher* watcher) {
  size_t sent = 0;
  const auto fail = [&](int err) {
    *in_done = TextSent(*glyphs_, in, in_len, sent, utf8_);
    // What was sent beyond the last whole glyph; without conversion this is 0.
    partial_ = sent - DeviceLength(*glyphs_, in, *in_done, utf8_);
    return err;
  };
  while (sent < out_len) {
    const ssize_t done = ::write(fd_, out + sent, out_len - sent);
    if (done >= 0) {
      sent += static_cast<size_t>(done);
      if (sent == out_len) break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN) {
      return fail(errno);
    } else if (patience_ms_ == 0) {
      return fail(EAGAIN);
    }
    // The device took part or nothing: it is full, and is waited for.
    if (watcher != nullptr) watcher->BeforeWait(base + TextSent(*glyphs_, in, in_len, sent, utf8_));
    pollfd p{fd_, POLLOUT, 0};
    // Each wait has the full patience again, so a slow printer that keeps taking bytes does not
    // time out. An error on the device also ends the poll, and the next write then reports its
    // errno.
    const int ready = ::poll(&p, 1, patience_ms_);
    if (ready == 0) return fail(EAGAIN);
    if (ready < 0 && errno != EINTR) return fail(errno);
  }
  *in_done = in_len;
  return 0;
}

void HostPrinter::TakeBack(const char* text, size_t n) {
  const size_t bytes = DeviceLength(*glyphs_, text, n, utf8_) + partial_;
  partial_ = 0;
  if (!regular_file_ || fd_ < 0 || bytes == 0) return;
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  // A truncation that fails leaves the bytes in the file: the listing goes on.
  if (end >= static_cast<off_t>(bytes) && ::ftruncate(fd_, end - static_cast<off_t>(bytes)) != 0) return;
}

bool HostPrinter::HandOverDue() {
  const timespec now = CoarseNow();
  // Nothing is reset here: a hand-over that is due stays due until the next Write sets a new time.
  return now.tv_sec > due_.tv_sec || (now.tv_sec == due_.tv_sec && now.tv_nsec >= due_.tv_nsec);
}

DosStatus PrinterStatus(int err) {
  switch (err) {
    case ENOSPC:
    case EFBIG:  // past a file-size limit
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
  struct stat st {};
  if (path == "-") {
    const bool regular = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    // The empty owner means that the printer does not close standard output when it is destroyed.
    return std::make_unique<HostPrinter>(UniqueFd(), STDOUT_FILENO, true, patience_ms, regular);
  }
  const auto not_a_printer = [](const struct stat& s) { return S_ISBLK(s.st_mode) || S_ISDIR(s.st_mode); };
  const auto unopened = [] { return std::make_unique<HostPrinter>(UniqueFd(), -1, false, 0); };
  // A drive is never opened for writing, not even by mistake.
  if (::stat(path.c_str(), &st) == 0 && not_a_printer(st)) return unopened();
  // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting for one;
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  UniqueFd fd(::open(path.c_str(), flags, 0666));
  // The path may name something else by now, so the test is repeated on the descriptor itself.
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || not_a_printer(st)) return unopened();
  const bool raw = S_ISCHR(st.st_mode);
  // A parallel port told to report errors at once may block while the printer
  // takes bytes, never for a person; a regular file never blocks anyway. The
  // ioctl goes to parallel ports alone, as its number means nothing elsewhere.
  const bool parallel_port = raw && major(st.st_rdev) == LP_MAJOR;
  if ((parallel_port && ::ioctl(fd.Get(), LPABORT, 1) == 0) || S_ISREG(st.st_mode)) SetBlocking(fd.Get());
  const int raw_fd = fd.Get();
  return std::make_unique<HostPrinter>(std::move(fd), raw_fd, !raw, patience_ms, S_ISREG(st.st_mode));
}

}  // namespace norvask
