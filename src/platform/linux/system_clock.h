// The local date and time from the host's clock.
#pragma once

#include <ctime>

#include "platform/devices.h"

namespace norvask {

// Reads the system clock in local time, as TZ says.
class SystemClock final : public ClockDevice {
 public:
  // The instant the clock reads; by default CLOCK_REALTIME.
  using Instant = timespec (*)();
  explicit SystemClock(Instant now = nullptr);
  ClockDate Date() override;
  ClockTime Time() override;

 private:
  Instant now_;
};

}  // namespace norvask
