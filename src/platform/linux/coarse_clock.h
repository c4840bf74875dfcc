// The clock by which the console and the printer hand their text over: the
// coarse monotonic one, which the vDSO answers without a system call.
#pragma once

#include <ctime>

namespace norvask {

// Gathered text reaches its device at least this often while a run goes on.
inline constexpr long kHandOverNanos = 50'000'000;

inline timespec CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now;
}

}  // namespace norvask
