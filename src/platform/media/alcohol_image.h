// Alcohol 120% dumps: the binary .mds descriptor of the raw sectors in the
// .mdf beside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/cd_track.h"

namespace norvask {

// The most bytes a .mds is read in.
inline constexpr size_t kMaxMdsBytes = size_t{1} << 20;

// Reads `bytes` (a whole .mds) as one: it is one when it begins with "MEDIA
// DESCRIPTOR". *tracks gets every track of every session; a track's file is
// the name the descriptor gives ("*.mdf": the descriptor's own name with
// that extension), "" when it gives none.
DumpParse ParseMds(std::span<const uint8_t> bytes, std::vector<CdTrack>* tracks, std::string* why);

}  // namespace norvask
