#include "platform/hostdir/host_entry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "support/dos_status_print.h"
#include "temp_tree.h"

namespace norvask {
namespace {

constexpr uint32_t Stamp(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<uint32_t>(((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s / 2));
}

TEST(PackStampTest, LocalTimeClampedToWhatFatHolds) {
  struct Case {
    const char* tz;
    time_t t;
    uint32_t stamp;
  } const cases[] = {
      {"UTC0", 1592228730, Stamp(2020, 6, 15, 13, 45, 30)},
      {"JST-9", 1592228730, Stamp(2020, 6, 15, 22, 45, 30)},
      {"UTC0", 1592228731, Stamp(2020, 6, 15, 13, 45, 30)},  // odd seconds round down
      {"UTC0", 315532800, Stamp(1980, 1, 1, 0, 0, 0)},
      {"UTC0", 315532799, Stamp(1980, 1, 1, 0, 0, 0)},  // 1979 clamps up
      {"UTC0", 0, Stamp(1980, 1, 1, 0, 0, 0)},
      {"UTC0", -1000000000, Stamp(1980, 1, 1, 0, 0, 0)},
      {"UTC0", 4354819199, Stamp(2107, 12, 31, 23, 59, 58)},  // 2107-12-31 23:59:59
      {"UTC0", 4354819200, Stamp(2107, 12, 31, 23, 59, 58)},  // 2108 clamps down
      {"UTC0", INT64_MAX, Stamp(2107, 12, 31, 23, 59, 58)},
      {"UTC0", INT64_MIN, Stamp(1980, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    testing::ScopedTimeZone tz(c.tz);
    EXPECT_EQ(PackStamp(c.t), c.stamp) << c.tz << " " << c.t;
  }
}

// How far the local time is ahead of UTC at `t`, leap seconds counted in.
time_t Ahead(time_t t) {
  struct tm lt {};
  if (localtime_r(&t, &lt) == nullptr) return 0;
  return timegm(&lt) - t;
}

// The times, to the second, at which the local time's distance from UTC
// changes (its offset, or a leap second) between 1900 and 2110.
std::vector<time_t> Changes() {
  std::vector<time_t> changes;
  constexpr time_t kDay = 86400;
  time_t ahead = Ahead(-2208988800);
  for (time_t t = -2208988800; t < 4417977600; t += kDay) {
    const time_t next = Ahead(t + kDay);
    if (next == ahead) continue;
    time_t lo = t;
    time_t hi = t + kDay;
    while (hi - lo > 1) {
      const time_t mid = lo + (hi - lo) / 2;
      (Ahead(mid) == ahead ? lo : hi) = mid;
    }
    changes.push_back(hi);
    ahead = next;
  }
  return changes;
}

TEST(StampPackerTest, PacksWhatPackStampPacks) {
  const char* const zones[] = {
      "UTC",
      "EST5EDT,M3.2.0,M11.1.0",
      "Europe/Berlin",
      "America/New_York",
      "Australia/Lord_Howe",  // half an hour of summer time
      "Asia/Kolkata",         // half-hour offset, changes before 1946 only
      "Africa/Monrovia",      // -0:44:30 until 1972
      "America/Recife",       // a week of summer time in 2000
      "Pacific/Apia",         // a day skipped in 2011
      "right/Europe/Berlin",  // leap seconds
  };
  for (const char* zone : zones) {
    const bool posix_rule = std::strchr(zone, ',') != nullptr;
    if (!posix_rule && !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone)) {
      // Leap-second zones come in a package of their own on some systems.
      if (std::strncmp(zone, "right/", 6) != 0) ADD_FAILURE() << zone << " is not installed";
      continue;
    }
    const testing::ScopedTimeZone tz(zone);
    StampPacker packer;
    int wrong = 0;
    time_t first_wrong = 0;
    auto check = [&](time_t t) {
      if (packer.Pack(t) == PackStamp(t)) return;
      if (wrong++ == 0) first_wrong = t;
    };
    // Times far apart, then bursts within a few days of one another.
    std::mt19937_64 random(1);
    std::uniform_int_distribution<time_t> century(-2208988800, 4417977600);  // 1900..2110
    std::uniform_int_distribution<time_t> anywhere(-(time_t{1} << 52), time_t{1} << 52);
    std::uniform_int_distribution<time_t> days(0, 3 * 86400);
    for (int i = 0; i < 20000; ++i) check(century(random));
    for (int i = 0; i < 2000; ++i) check(anywhere(random));
    for (int i = 0; i < 200; ++i) {
      const time_t base = century(random);
      for (int j = 0; j < 50; ++j) check(base + days(random));
    }
    for (const time_t t : {INT64_MIN, INT64_MIN + 1, INT64_MAX, time_t{0}, time_t{-1}, time_t{1} << 50,
                           (time_t{1} << 50) + 1, -(time_t{1} << 50), -(time_t{1} << 50) - 1}) {
      check(t);
    }
    // Every second across some 40 of the changes and every leap second, and
    // where local 1980 begins and 2107 ends.
    const std::vector<time_t> changes = Changes();
    const size_t stride = changes.size() / 40 + 1;
    std::vector<time_t> edges;
    for (size_t i = 0; i < changes.size(); ++i) {
      const time_t t = changes[i];
      if (i % stride == 0 || Ahead(t) - Ahead(t - 2) == -1) edges.push_back(t);
    }
    edges.push_back(315532800 - Ahead(315532800));
    edges.push_back(4354819200 - Ahead(4354819200));
    for (const time_t edge : edges) {
      for (time_t t = edge - 1000; t <= edge + 1000; ++t) check(t);
    }
    EXPECT_EQ(wrong, 0) << zone << ", first at " << first_wrong;
  }
}

TEST(StatusFromErrnoTest, MapsHostErrorsToDosStatus) {
  const std::pair<int, DosStatus> cases[] = {
      {ENOENT, kPathNotFound}, {ENOTDIR, kPathNotFound}, {ENAMETOOLONG, kPathNotFound},
      {ELOOP, kPathNotFound},  {EACCES, kAccessDenied},  {EPERM, kAccessDenied},
      {ENXIO, kNotReady},      {ENODEV, kNotReady},      {ENOMEDIUM, kNotReady},
      {EIO, kGeneralFailure},
  };
  for (const auto& [err, status] : cases) EXPECT_EQ(StatusFromErrno(err), status) << std::strerror(err);
}

TEST(ParseDosAttribTest, ReadsOnlyTheTextForm) {
  const std::pair<std::string, int> cases[] = {
      {"0x22", 0x22},       {"0X21", 0x21},  {std::string("0x2\0", 4), 0x02},
      {"0x00000020", 0x20}, {"0x1ff", 0xFF}, {"22", -1},
      {"0x", -1},           {"0xg1", -1},    {std::string("\0\0\x22\0", 4), -1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseDosAttrib(text.data(), text.size()), value) << text;
}

}  // namespace
}  // namespace norvask
