// Length-prefixed strings of fixed capacity, as the program's records hold them.
// Storing a longer value keeps its first N characters. No heap, ever.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace norvask {

// The characters past len are left as they are: they are never read, and
// clearing 255 of them for every path made is a cost the walk feels.
template <int N>
struct ShortString {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  static_assert(N > 0 && N <= 255);
  uint8_t len = 0;
  char ch[N];  // only the first len are the value

  [[nodiscard]] std::string_view View() const { return {ch, len}; }
};

using PathString = ShortString<255>;

// dst := src, cut to dst's capacity.
template <int N>
void Assign(ShortString<N>& dst, std::string_view src) {
  const size_t n = src.size() < static_cast<size_t>(N) ? src.size() : static_cast<size_t>(N);
  if (n != 0) std::memmove(dst.ch, src.data(), n);
  dst.len = static_cast<uint8_t>(n);
}

// dst := dst + src, cut to dst's capacity.
template <int N>
void Append(ShortString<N>& dst, std::string_view src) {
  size_t room = static_cast<size_t>(N) - dst.len;
  const size_t n = src.size() < room ? src.size() : room;
  if (n != 0) std::memmove(dst.ch + dst.len, src.data(), n);
  dst.len = static_cast<uint8_t>(dst.len + n);
}

template <int N>
void Append(ShortString<N>& dst, char c) {
  if (dst.len < N) dst.ch[dst.len++] = c;
}

// Upper-cases a to z only; every other character stays as it is.
inline char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The same for the eight characters of a word at once.
inline uint64_t UpCase8(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  // The top bit of each byte from 'a' to 'z': at least 'a', below '{', its
  // own top bit clear; 0x20 off those bytes.
  const uint64_t h = w & kLow7;
  const uint64_t lower = (h + kOnes * (0x80 - 'a')) & ~(h + kOnes * (0x80 - '{')) & ~w & kTops;
  return w ^ (lower >> 2);
}

}  // namespace norvask
