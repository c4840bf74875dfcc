// A console and a printer that keep nothing but a count of the bytes they
// took, so that only the program's own work is measured or counted.
#pragma once

#include <cstddef>

#include "platform/devices.h"

namespace norvask::testing {

class NullConsole final : public ConsoleDevice {
 public:
  void Clear() override {}
  bool Put(const char* /*text*/, size_t n) override {
    bytes += n;
    return true;
  }
  bool NewLine() override {
    bytes += 2;
    return true;
  }
  bool Flush() override { return true; }
  bool TakeBreak() override { return false; }

  size_t bytes = 0;  // a new line counts as CR LF
};

class NullPrinter final : public PrinterDevice {
 public:
  DosStatus Write(const char* /*data*/, size_t n, size_t* taken, PrinterWatcher* /*watcher*/) override {
    bytes += n;
    *taken = n;
    return kOk;
  }
  void TakeBack(const char* /*text*/, size_t /*n*/) override {}

  size_t bytes = 0;
};

}  // namespace norvask::testing
