// A DOS status in a test's failure message: its number, as a run shows it.
#pragma once

#include <ostream>

#include "platform/devices.h"

namespace norvask {

inline void PrintTo(DosStatus status, std::ostream* os) { *os << DosCode(status); }

}  // namespace norvask
