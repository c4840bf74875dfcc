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

// True when writes to `a` and to `b` may land in the same stream: the same
// file or pipe, or two terminals (which may be one seen under two names).
bool SameStream(int a, int b);

}  // namespace norvask
