// Whole writes on a descriptor.
#pragma once

#include <cstddef>

namespace norvask {

enum class WhenBusy : unsigned char {
  kWait,  // a non-blocking descriptor that is full is waited for
  kFail,  // ... gives EAGAIN
};

// Writes all n bytes, looping on short writes and retrying EINTR: 0, or the
// errno of the write that failed.
int WriteAll(int fd, const char* data, size_t n, WhenBusy busy);

}  // namespace norvask
