// A subdirectory's name as two words, compared with ASCII letters
// upper-cased as paths find them: two names are the same when their keys are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/short_string.h"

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
  key.head = UpCase8(key.head);
  key.tail = UpCase8(key.tail);
  return key;
}

// A well-mixed hash of key and a 32-bit salt.
inline uint64_t HashOfName(const NameKey& key, uint32_t salt) {
  const uint64_t h = (key.head ^ (static_cast<uint64_t>(salt) << 29)) * 0x9E3779B97F4A7C15ULL;
  return (h ^ (h >> 31) ^ key.tail) * 0xBF58476D1CE4E5B9ULL;
}

}  // namespace norvask
