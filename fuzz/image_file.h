// For the fuzz targets that open their input by a path, as a drive's image
// is opened: the input as a memory file, and the libdsk child.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace norvask::fuzzing {

// The bytes of one input in a memory file, named by its /proc/self/fd path
// for as long as this lives.
class ImageFile {
 public:
  ImageFile(const uint8_t* data, size_t size) : fd_(::memfd_create("image", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    if (size != 0 && ::write(fd_, data, size) != static_cast<ssize_t>(size)) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~ImageFile() { ::close(fd_); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// The floppy archives are read by libdsk in a child process, where a crash
// of libdsk stays; the sanitizers' handlers would catch it there and
// symbolize a report nobody reads (the child's output goes nowhere), some
// 70 ms an input. The child dies by the signal instead, as it does in the
// program, and the drive is not ready all the same. Called once, from
// LLVMFuzzerInitialize.
inline void LetChildrenDieBySignal() {
  ::pthread_atfork(nullptr, nullptr, [] {
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, SIG_DFL);
  });
}

}  // namespace norvask::fuzzing
