// The byte orders the image builders write numbers in.
#pragma once

#include <cstdint>

namespace norvask::testing {

inline void PutLe(uint8_t* at, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void PutBe(uint8_t* at, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) at[k] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - k)));
}
inline void PutLe16(uint8_t* at, uint32_t v) { PutLe(at, v, 2); }
inline void PutLe32(uint8_t* at, uint32_t v) { PutLe(at, v, 4); }

}  // namespace norvask::testing
