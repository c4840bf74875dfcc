// A subdirectory's name as two words, compared with ASCII letters
// upper-cased as paths find them: two names are the same when their keys are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace norvask {

struct NameKey {
  uint64_t head;  // bytes 0 to 7
  uint64_t tail;  // bytes 8 to 11, zero bytes, the length in the top byte

  friend bool operator==(const NameKey&, const NameKey&) = default;
};

// The key of the first 12 characters of name.
inline NameKey KeyOfName(std::string_view name) {
  unsigned char bytes[16] = {};
  const size_t len = std::min<size_t>(name.size(), 12);
  std::memcpy(bytes, name.data(), len);
  bytes[15] = static_cast<unsigned char>(len);  // at most 12: never a letter
  NameKey key{};
  std::memcpy(&key.head, bytes, 8);
  std::memcpy(&key.tail, bytes + 8, 8);
  // 0x20 off each byte from 'a' to 'z': at least 'a', below '{', top bit clear.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  for (uint64_t* w : {&key.head, &key.tail}) {
    const uint64_t h = *w & kLow7;
    const uint64_t lower = (h + kOnes * (0x80 - 'a')) & ~(h + kOnes * (0x80 - '{')) & ~*w & kTops;
    *w ^= lower >> 2;
  }
  return key;
}

// A well-mixed hash of key and a 32-bit salt.
inline uint64_t HashOfName(const NameKey& key, uint32_t salt) {
  const uint64_t h = (key.head ^ (static_cast<uint64_t>(salt) << 29)) * 0x9E3779B97F4A7C15ULL;
  return (h ^ (h >> 31) ^ key.tail) * 0xBF58476D1CE4E5B9ULL;
}

}  // namespace norvask
