// For the fuzz targets that open their input by a path, as a drive's image
// is opened: the input as a memory file, and the libdsk child.
#pragma once

#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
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
// of libdsk stays and the drive is not ready. The child is a copy of the
// fuzzer, though: its handlers would catch the crash there, symbolize a
// report nobody reads (the child's output goes nowhere; some 70 ms an
// input) and keep the input as a crash although the fuzzer goes on. The
// child dies by the signal instead, as it does in the program, and a
// sanitizer report there keeps nothing. (A child's allocation past
// -malloc_limit_mb still leaves an "oom" file behind: libFuzzer's hook
// cannot be taken off. Only the fuzzer's exit status says a run failed.)
// Called once, from LLVMFuzzerInitialize.
inline void LetChildrenDieBySignal() {
  ::pthread_atfork(nullptr, nullptr, [] {
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, SIG_DFL);
    __sanitizer_set_death_callback(nullptr);
  });
}

}  // namespace norvask::fuzzing
