#include "platform/hostdir/host_entry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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
