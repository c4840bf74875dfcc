// Whole writes on a descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace norvask {

// How long WriteAll waits, each time, for a non-blocking descriptor that is
// full: milliseconds, or kWaitForever.
inline constexpr int kWaitForever = -1;

// Writes all n bytes, looping on short writes and retrying EINTR: 0, or the
// errno of the write that failed (EAGAIN when `patience_ms` ran out).
int WriteAll(int fd, const char* data, size_t n, int patience_ms);
// The same through `write_call` in place of write(2), for the tests of the
// retries.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t n);
int WriteAll(int fd, const char* data, size_t n, int patience_ms, WriteCall write_call);

// True when writes to `a` and to `b` may land in the same stream: the same
// file or pipe, or two terminals (which may be one seen under two names); not
// the memory devices such as /dev/null, which keep no order.
bool SameStream(int a, int b);

}  // namespace norvask
