#include "report/entry_lines.h"

#include <string_view>

#include "report/channels.h"

namespace norvask {

namespace {

constexpr std::string_view kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void WriteNameExt(const ShortString<12>& name) {
  const std::string_view whole = name.View();
  const size_t dot = whole.find('.');
  const std::string_view base = whole.substr(0, dot);
  ShortString<3> ext;
  if (dot != std::string_view::npos) Assign(ext, whole.substr(dot + 1));
  const int baseGap = 10 - static_cast<int>(base.size());
  WriteReport("WriteNameExt", {dos::Txt(base), dos::Txt("", baseGap < 1 ? 1 : baseGap), dos::Txt(ext),
                               dos::Txt("", 5 - ext.len)});
}

void WriteStamp(const dos::StampFields& fields) {
  WriteTwoDigits(fields.day);
  WriteReport("WriteStamp", {dos::Chr(' ')});
  if (fields.month >= 1 && fields.month <= 12)
    WriteReport("WriteStamp", {dos::Txt(kMonthNames[fields.month - 1])});
  WriteReport("WriteStamp", {dos::Chr(' ')});
  WriteTwoDigits(static_cast<int16_t>(fields.year % 100));
  WriteReport("WriteStamp", {dos::Chr(' ')});
  const int hour12 = fields.hour % 12 == 0 ? 12 : fields.hour % 12;
  WriteReport("WriteStamp", {dos::Num(hour12, 2), dos::Chr(':')});
  WriteTwoDigits(fields.minute);
  WriteReport("WriteStamp", {dos::Chr(fields.hour < 12 ? 'a' : 'p')});
}

void WriteAttrTag(int16_t attr) {
  ShortString<4> tag;
  if ((attr & kAttrSystem) != 0) Append(tag, 'S');
  if ((attr & kAttrReadOnly) != 0) Append(tag, 'R');
  if ((attr & kAttrHidden) != 0) Append(tag, 'H');
  WriteReport("WriteAttrTag", {dos::Txt(tag, 4), dos::Chr(' ')});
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
