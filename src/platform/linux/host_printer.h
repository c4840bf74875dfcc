// The printer LPT1 on a Linux host.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/linux/cp437.h"
#include "platform/unique_fd.h"

namespace norvask {

// The printer status of a failed write's errno: ENOSPC and EFBIG out of paper,
// EIO write fault, ENXIO/ENODEV/EBUSY/EAGAIN not ready, anything else general
// failure.
DosStatus PrinterStatus(int err);

// How long a printer that takes no more bytes is waited for before a write
// fails with kNotReady, as a PC's BIOS gave up on a printer that stayed busy.
inline constexpr int kPrinterPatienceMs = 20'000;

// LPT1 on a descriptor. Each Write goes out in as few write(2) calls as the
// kernel allows: one per piece of kChunk bytes of text.
class HostPrinter final : public PrinterDevice {
 public:
  // `fd` < 0: a printer that could not be opened. `owned` may hold `fd`.
  // With `utf8`, code page 437 goes out as UTF-8 glyphs, CR LF kept. A
  // non-blocking `fd` that is full is waited for up to `patience_ms`.
  // `regular_file`: text taken back after a failure is cut off the file.
  HostPrinter(UniqueFd owned, int fd, bool utf8, int patience_ms, bool regular_file = false);

  DosStatus Write(const char* data, size_t n, size_t* taken, PrinterWatcher* watcher) override;
  void TakeBack(const char* text, size_t n) override;
  bool HandOverDue() override;

  // The code page whose glyphs UTF-8 output shows (437 unless told); the
  // table must outlive the printer.
  void UseGlyphs(const GlyphTable& glyphs) { glyphs_ = &glyphs; }

  // The descriptor written, -1 when the printer could not be opened.
  [[nodiscard]] int Fd() const { return fd_; }

 private:
  static constexpr size_t kChunk = size_t{20} * 1024;  // the most text the DOS layer hands over at once

  // Writes one converted piece of `in_len` text bytes: 0 or the errno;
  // *in_done the text bytes whose glyphs all went out.
  int WritePiece(const char* in, size_t in_len, const char* out, size_t out_len, size_t base, size_t* in_done,
                 PrinterWatcher* watcher);

  UniqueFd owned_;
  int fd_;
  bool utf8_;
  int patience_ms_;
  bool regular_file_;
  size_t partial_ = 0;           // bytes of a glyph cut short by the last failed write
  timespec due_{};               // when a hand-over is due: a while after the last write
  std::unique_ptr<char[]> out_;  // kChunk * kMaxGlyphBytes
  const GlyphTable* glyphs_ = &Cp437Glyphs();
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
