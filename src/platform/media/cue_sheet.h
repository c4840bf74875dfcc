// CUE sheets: the text that describes a BIN/CUE dump, track by track.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/media/raw_sector_reader.h"

namespace norvask {

// The data track of a CUE sheet: the first MODE1/MODE2 track of its last
// session that has one (sessions marked by REM SESSION), the one that holds
// the disc's file system as a drive shows it.
struct CueDataTrack {
  std::string file;  // its FILE as the sheet names it, relative to the sheet's folder
  uint32_t session = 1;
  SectorFormat format;
  uint64_t first_sector = 0;  // INDEX 01
  uint64_t end_sector = 0;    // where the next track of the same file begins
  bool has_end = false;       // false: the track runs to the end of the file
};

enum class CueParse : uint8_t {
  kNotCue,  // the text does not read as a CUE sheet
  kBad,     // a CUE sheet, but without a data track norvask can read (see why)
  kOk,
};

// The most bytes a CUE sheet is read in.
inline constexpr size_t kMaxCueSheetBytes = size_t{64} * 1024;

// Reads `text` as a CUE sheet: it is one when it holds no NUL byte, its first
// line that is neither empty nor REM begins with a CUE command, and it has a
// FILE line.
CueParse ParseCueSheet(std::string_view text, CueDataTrack* out, std::string* why);

}  // namespace norvask
