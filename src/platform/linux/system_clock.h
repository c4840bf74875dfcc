// The local date and time from the host's clock.
#pragma once

#include "platform/devices.h"

namespace norvask {

// Reads the system clock in local time, as TZ says.
class SystemClock final : public ClockDevice {
 public:
  SystemClock();
  ClockDate Date() override;
  ClockTime Time() override;
};

}  // namespace norvask
