#include "report/entry_lines.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "report/channels.h"

namespace norvask {

namespace {

// Three letters each: laid out as a text of three.
constexpr std::string_view kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr uint64_t kSpaces8 = 0x2020202020202020ULL;

// The twelve characters of a name as two words, the first character in the
// lowest byte; the bytes past its length are whatever the record holds.
struct NameWords {
  uint64_t lo;
  uint32_t hi;
};

[[gnu::always_inline]] inline NameWords LoadName(const ShortString<12>& name) {
  NameWords w{0, 0};
  std::memcpy(&w.lo, name.ch, 8);
  std::memcpy(&w.hi, name.ch + 8, 4);
  if constexpr (std::endian::native == std::endian::big) {
    w.lo = __builtin_bswap64(w.lo);
    w.hi = __builtin_bswap32(w.hi);
  }
  return w;
}

// A word in the order of memory from one whose lowest byte comes first.
[[gnu::always_inline]] inline uint64_t InMemoryOrder(uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(w);
  return w;
}

// The lowest n bytes (0 to 8) of w kept, the others spaces.
[[gnu::always_inline]] inline uint64_t KeepBytes(uint64_t w, size_t n) {
  const uint64_t keep = n >= 8 ? ~0ULL : (1ULL << (8 * n)) - 1;
  return (w & keep) | (kSpaces8 & ~keep);
}

// Where the first dot of a name is, or its length when it has none: eight
// characters at a time, then the last four.
[[gnu::always_inline]] inline size_t FirstDot(const ShortString<12>& name, const NameWords& w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  constexpr uint64_t kDots = 0x2E2E2E2E2E2E2E2EULL;
  // A byte of x that is 0 (a dot) sets its top bit; the lowest such byte is
  // always the first dot.
  auto dots = [](uint64_t x) { return (x - kOnes) & ~x & kTops; };
  const uint64_t found_lo = dots(w.lo ^ kDots);
  const uint64_t found_hi = dots((w.hi | 0xFFFFFFFF00000000ULL) ^ kDots);
  size_t at = found_lo != 0   ? static_cast<size_t>(__builtin_ctzll(found_lo)) / 8
              : found_hi != 0 ? 8 + static_cast<size_t>(__builtin_ctzll(found_hi)) / 8
                              : 12;
  return at < name.len ? at : name.len;
}

// Each routine's body is made once for each case of PrintFlag: its
// statements then test nothing for the printer.

template <bool kPrint>
void WriteNameExt(Printing<kPrint> printing, const ShortString<12>& name) {
  const NameWords w = LoadName(name);
  const size_t dot = FirstDot(name, w);
  if (dot <= 8) [[likely]] {
    // A base of eight at most: the base and its gap are the ten characters
    // of the first word and two spaces, the extension and its gap the five
    // after them, put together in two words.
    const size_t after = dot < name.len ? name.len - dot - 1 : 0;
    const size_t ext_len = after < 3 ? after : 3;
    __extension__ using Twelve = unsigned __int128;
    const Twelve whole = (static_cast<Twelve>(w.hi) << 64) | w.lo;
    const auto ext = static_cast<uint64_t>(whole >> (8 * (dot + 1)));
    const uint64_t second = 0x2020200000002020ULL | ((KeepBytes(ext, ext_len) & 0xFFFFFF) << 16);
    WriteReport(printing, "WriteNameExt",
                {dos::Words(InMemoryOrder(KeepBytes(w.lo, dot)), InMemoryOrder(second), 15)});
    return;
  }
  const std::string_view whole = name.View();
  const std::string_view base = whole.substr(0, dot);
  // At most three characters of extension.
  const std::string_view ext = dot < whole.size() ? whole.substr(dot + 1, 3) : std::string_view();
  const int baseGap = 10 - static_cast<int>(base.size());
  WriteReport(printing, "WriteNameExt",
              {dos::Txt(base), dos::Txt("", baseGap < 1 ? 1 : baseGap), dos::Txt(ext),
               dos::Txt("", 5 - static_cast<int>(ext.size()))});
}

// Laid out inside WriteLongEntry, whose statements then know the range of
// each field.
template <bool kPrint>
[[gnu::always_inline]] inline void WriteStamp(Printing<kPrint> printing, const dos::StampFields& fields) {
  WriteTwoDigits(printing, fields.day);
  WriteReport(printing, "WriteStamp", {dos::Chr(' ')});
  if (fields.month >= 1 && fields.month <= 12)
    WriteReport(printing, "WriteStamp",
                {dos::Txt(std::string_view(kMonthNames[fields.month - 1].data(), 3))});
  WriteReport(printing, "WriteStamp", {dos::Chr(' ')});
  WriteTwoDigits(printing, static_cast<int16_t>(fields.year % 100));
  WriteReport(printing, "WriteStamp", {dos::Chr(' ')});
  const int hour12 = fields.hour % 12 == 0 ? 12 : fields.hour % 12;
  WriteReport(printing, "WriteStamp", {dos::Num(hour12, 2), dos::Chr(':')});
  WriteTwoDigits(printing, fields.minute);
  WriteReport(printing, "WriteStamp", {dos::Chr(fields.hour < 12 ? 'a' : 'p')});
}

template <bool kPrint>
void WriteAttrTag(Printing<kPrint> printing, int16_t attr) {
  // S, R and H in that order, right-aligned in four, for each of the eight
  // ways the three bits are set.
  static_assert(kAttrReadOnly == 1 && kAttrHidden == 2 && kAttrSystem == 4);
  // The space after the tag goes with it, in one word.
  static constexpr std::array<uint64_t, 8> kTagWords = [] {
    constexpr char kTags[8][6] = {"     ", "   R ", "   H ", "  RH ", "   S ", "  SR ", "  SH ", " SRH "};
    std::array<uint64_t, 8> words{};
    for (size_t i = 0; i < 8; ++i)
      for (size_t j = 0; j < 5; ++j)
        words[i] |= static_cast<uint64_t>(static_cast<uint8_t>(kTags[i][j])) << (8 * j);
    return words;
  }();
  WriteReport(printing, "WriteAttrTag", {dos::Words(InMemoryOrder(kTagWords[attr & 7]), 0, 5)});
}

template <bool kPrint>
[[gnu::noinline]] void WriteLongEntry(Printing<kPrint> printing, const dos::DirEntry& entry) {
  WriteNameExt(printing, entry.name);
  if ((entry.attr & kAttrDirectory) == 0) {
    WriteReport(printing, "WriteLongEntry", {dos::Num(entry.size, 10), dos::Txt("  ")});
    WriteStamp(printing, dos::UnpackStamp(entry.stamp));
  }
  WriteReport(printing, "WriteLongEntry", {dos::Chr(' ')});
  WriteAttrTag(printing, entry.attr);
  WriteLnReport(printing, "WriteLongEntry");
}

}  // namespace

void WriteNameExt(const ShortString<12>& name) {
  WithPrintFlag([&name](auto printing) { WriteNameExt(printing, name); });
}

void WriteAttrTag(int16_t attr) {
  WithPrintFlag([attr](auto printing) { WriteAttrTag(printing, attr); });
}

void WriteLongEntry(const dos::DirEntry& entry) {
  WithPrintFlag([&entry](auto printing) { WriteLongEntry(printing, entry); });
}

void WriteWideEntry(const dos::DirEntry& entry, int16_t& columnCount) {
  WithPrintFlag([&](auto printing) {
    WriteNameExt(printing, entry.name);
    WriteAttrTag(printing, entry.attr);
  });
  if (columnCount >= 4) columnCount = 0;
}

}  // namespace norvask
