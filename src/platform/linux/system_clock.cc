#include "platform/linux/system_clock.h"

#include <ctime>

namespace norvask {
namespace {

struct LocalNow {
  tm fields{};
  long nanos = 0;
};

LocalNow ReadLocalNow() {
  LocalNow now;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  localtime_r(&ts.tv_sec, &now.fields);
  now.nanos = ts.tv_nsec;
  return now;
}

}  // namespace

SystemClock::SystemClock() { tzset(); }

ClockDate SystemClock::Date() {
  const tm t = ReadLocalNow().fields;
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday};
}

ClockTime SystemClock::Time() {
  const LocalNow now = ReadLocalNow();
  const tm& t = now.fields;
  // A leap second reads as the second before it, as DOS knows none.
  return {t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, static_cast<int>(now.nanos / 10'000'000)};
}

}  // namespace norvask
