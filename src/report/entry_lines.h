// The entry lines: one line of the long layout or one 20-column cell of the
// wide layout for each entry that the scan shows.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace norvask {

void WriteLongEntry(const dos::DirEntry& entry);
// ColumnCount is already increased for this cell; set back to 0 from 4 on.
void WriteWideEntry(const dos::DirEntry& entry, int16_t& columnCount);
void WriteNameExt(const ShortString<12>& name);
void WriteAttrTag(int16_t attr);

}  // namespace norvask
