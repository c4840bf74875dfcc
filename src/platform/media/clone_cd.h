// CloneCD dumps: the .ccd text that describes the raw sectors of the .img
// beside it (the subchannel in a .sub).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/media/cd_track.h"

namespace norvask {

// The most bytes a .ccd is read in.
inline constexpr size_t kMaxCloneCdBytes = size_t{64} * 1024;

// Reads `text` as a .ccd: it is one when it holds no NUL byte and its first
// line that is not empty is "[CloneCD]". *tracks gets every track (its file
// "": the .img), in the order of their numbers.
DumpParse ParseCloneCd(std::string_view text, std::vector<CdTrack>* tracks, std::string* why);

}  // namespace norvask
