// The printer LPT1 on a Linux host.
#pragma once

#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/linux/cp437.h"
#include "platform/unique_fd.h"

namespace norvask {

// The printer status of a failed write's errno: ENOSPC out of paper, EIO write
// fault, ENXIO/ENODEV/EBUSY/EAGAIN not ready, anything else general failure.
int PrinterStatus(int err);

// How long a printer that takes no more bytes is waited for before a write
// fails with kNotReady, as a PC's BIOS gave up on a printer that stayed busy.
inline constexpr int kPrinterPatienceMs = 20'000;

// LPT1 on a descriptor. Each write statement is one write(2), unless the
// kernel takes only part of it: the rest is then written at once.
class HostPrinter final : public PrinterDevice {
 public:
  // `fd` < 0: a printer that could not be opened. `owned` may hold `fd`.
  // With `utf8`, code page 437 goes out as UTF-8 glyphs, CR LF kept. A
  // non-blocking `fd` that is full is waited for up to `patience_ms`.
  HostPrinter(UniqueFd owned, int fd, bool utf8, int patience_ms)
      : owned_(std::move(owned)), fd_(fd), utf8_(utf8), patience_ms_(patience_ms) {}

  int Write(const char* data, size_t n) override;

  // The code page whose glyphs UTF-8 output shows (437 unless told); the
  // table must outlive the printer.
  void UseGlyphs(const GlyphTable& glyphs) { glyphs_ = &glyphs; }

  // The descriptor written, -1 when the printer could not be opened.
  [[nodiscard]] int Fd() const { return fd_; }

 private:
  static constexpr size_t kChunk = 4096;  // longer than any statement of the listing

  UniqueFd owned_;
  int fd_;
  bool utf8_;
  int patience_ms_;
  const GlyphTable* glyphs_ = &Cp437Glyphs();
  char utf8_buffer_[kChunk * kMaxGlyphBytes] = {};
};

// Opens LPT1 on `path` without waiting for anything:
// - "-" is standard output;
// - a character device receives the code page 437 bytes as they are; a
//   parallel port is told to report errors at once (LPABORT), any other
//   device (a USB or serial printer) is written without blocking, and one
//   that stays full for `patience_ms` is not ready;
// - a regular file (created when `create` and missing; appended to, never
//   truncated), standard output, a FIFO or a socket receive UTF-8 glyphs as
//   the console shows them, with the CR LF line ends kept.
// A path that cannot be opened, or that names a directory or a block device
// (never written), gives a printer whose every write fails with kNotReady.
std::unique_ptr<HostPrinter> OpenPrinter(const std::string& path, bool create,
                                         int patience_ms = kPrinterPatienceMs);

}  // namespace norvask
