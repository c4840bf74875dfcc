/*
 * Turns a reading of the clock function into local calendar fields, from which a date or a time is
 * built; each call reads afresh, so a date and a time taken around midnight can belong to
 * different days.
 */
#include "platform/linux/system_clock.h"

namespace norvask {
namespace {

struct LocalNow {
  tm fields{};
  long nanos = 0;
};

timespec RealTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

LocalNow ReadLocalNow(SystemClock::Instant now) {
  LocalNow local;
  const timespec ts = now();
  localtime_r(&ts.tv_sec, &local.fields);
  local.nanos = ts.tv_nsec;
  return local;
}

}  // namespace

// localtime_r need not look at TZ itself, so the zone is loaded here, before the first reading.
SystemClock::SystemClock(Instant now) : now_(now != nullptr ? now : &RealTime) { tzset(); }

ClockDate SystemClock::Date() {
  const tm t = ReadLocalNow(now_).fields;
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday};
}

ClockTime SystemClock::Time() {
  // Seconds and hundredths come from the same reading; 987,654,321 ns gives 98 hundredths.
  const LocalNow now = ReadLocalNow(now_);
  const tm& t = now.fields;
  // A leap second reads as the second before it, as DOS knows none.
  return {t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, static_cast<int>(now.nanos / 10'000'000)};
}

}  // namespace norvask
