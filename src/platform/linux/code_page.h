// The DOS code pages norvask shows names and text in.
#pragma once

#include <string>
#include <string_view>

#include "platform/linux/cp437.h"

namespace norvask {

// True for a code page that LoadCodePage can give.
bool KnownCodePage(int number);

// The known code pages, for messages and help: "437, 737, ...".
std::string_view KnownCodePages();

// The glyphs of code page `number`: 437 from the built-in table, the others
// from the C library's converters. Every table shows 0x00-0x1F and 0x7F as
// code page 437 does (a DOS screen's font) and 0x20-0x7E as ASCII; a byte
// the code page leaves undefined shows as '?'. False with *why set when the
// code page is unknown or the C library lacks its converter.
bool LoadCodePage(int number, GlyphTable* glyphs, std::string* why);

// The same from the C library's converter for every known code page, 437
// included (what the built-in table must agree with).
bool ConvertCodePage(int number, GlyphTable* glyphs, std::string* why);

}  // namespace norvask
