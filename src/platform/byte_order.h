// Little- and big-endian fields of on-disk structures, read byte by byte so
// that any alignment will do.
#pragma once

#include <cstdint>

namespace norvask {

inline uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
inline uint32_t Be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
inline uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// The most directories in a path that a volume is asked for: a 255-character
// path holds fewer.
inline constexpr int kMaxPathDepth = 128;

}  // namespace norvask
