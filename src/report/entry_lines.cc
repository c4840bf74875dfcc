#include "report/entry_lines.h"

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

// Where the first dot of a name is, or its length when it has none: eight
// characters at a time, then the last four.
size_t FirstDot(const ShortString<12>& name) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  constexpr uint64_t kDots = 0x2E2E2E2E2E2E2E2EULL;
  // A byte of x that is 0 (a dot) sets its top bit; the lowest such byte is
  // always the first dot.
  auto dots = [](uint64_t x) { return (x - kOnes) & ~x & kTops; };
  uint64_t lo = 0;
  std::memcpy(&lo, name.ch, 8);
  uint32_t hi = 0;
  std::memcpy(&hi, name.ch + 8, 4);
  if constexpr (std::endian::native == std::endian::big) {
    lo = __builtin_bswap64(lo);
    hi = __builtin_bswap32(hi);
  }
  const uint64_t found_lo = dots(lo ^ kDots);
  const uint64_t found_hi = dots((hi | 0xFFFFFFFF00000000ULL) ^ kDots);
  size_t at = found_lo != 0   ? static_cast<size_t>(__builtin_ctzll(found_lo)) / 8
              : found_hi != 0 ? 8 + static_cast<size_t>(__builtin_ctzll(found_hi)) / 8
                              : 12;
  return at < name.len ? at : name.len;
}

}  // namespace

void WriteNameExt(const ShortString<12>& name) {
  const std::string_view whole = name.View();
  const size_t dot = FirstDot(name);
  const std::string_view base = whole.substr(0, dot);
  // At most three characters of extension.
  const std::string_view ext = dot < whole.size() ? whole.substr(dot + 1, 3) : std::string_view();
  const int baseGap = 10 - static_cast<int>(base.size());
  WriteReport("WriteNameExt", {dos::Txt(base), dos::Txt("", baseGap < 1 ? 1 : baseGap), dos::Txt(ext),
                               dos::Txt("", 5 - static_cast<int>(ext.size()))});
}

void WriteStamp(const dos::StampFields& fields) {
  WriteTwoDigits(fields.day);
  WriteReport("WriteStamp", {dos::Chr(' ')});
  if (fields.month >= 1 && fields.month <= 12)
    WriteReport("WriteStamp", {dos::Txt(std::string_view(kMonthNames[fields.month - 1].data(), 3))});
  WriteReport("WriteStamp", {dos::Chr(' ')});
  WriteTwoDigits(static_cast<int16_t>(fields.year % 100));
  WriteReport("WriteStamp", {dos::Chr(' ')});
  const int hour12 = fields.hour % 12 == 0 ? 12 : fields.hour % 12;
  WriteReport("WriteStamp", {dos::Num(hour12, 2), dos::Chr(':')});
  WriteTwoDigits(fields.minute);
  WriteReport("WriteStamp", {dos::Chr(fields.hour < 12 ? 'a' : 'p')});
}

void WriteAttrTag(int16_t attr) {
  // S, R and H in that order, right-aligned in four, for each of the eight
  // ways the three bits are set.
  static_assert(kAttrReadOnly == 1 && kAttrHidden == 2 && kAttrSystem == 4);
  static constexpr char kTags[8][5] = {"    ", "   R", "   H", "  RH", "   S", "  SR", "  SH", " SRH"};
  WriteReport("WriteAttrTag", {dos::Txt(std::string_view(kTags[attr & 7], 4)), dos::Chr(' ')});
}

void WriteLongEntry(const dos::DirEntry& entry) {
  WriteNameExt(entry.name);
  if ((entry.attr & kAttrDirectory) == 0) {
    WriteReport("WriteLongEntry", {dos::Num(entry.size, 10), dos::Txt("  ")});
    WriteStamp(dos::UnpackStamp(entry.stamp));
  }
  WriteReport("WriteLongEntry", {dos::Chr(' ')});
  WriteAttrTag(entry.attr);
  WriteLnReport("WriteLongEntry");
}

void WriteWideEntry(const dos::DirEntry& entry, int16_t& columnCount) {
  WriteNameExt(entry.name);
  WriteAttrTag(entry.attr);
  if (columnCount >= 4) columnCount = 0;
}

}  // namespace norvask
