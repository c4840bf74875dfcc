// Nero dumps (.nrg): the sectors first, then a table of chunks that a footer
// points at.
#pragma once

#include <string>
#include <vector>

#include "platform/media/block_reader.h"
#include "platform/media/cd_track.h"

namespace norvask {

// The most bytes of chunks read.
inline constexpr size_t kMaxNeroChunkBytes = size_t{1} << 20;

// Reads `file` as a Nero image: it is one when it ends in a footer ("NER5"
// or "NERO" and an offset). *tracks gets every track, each in `file` (its
// file "").
DumpParse ParseNrg(BlockReader& file, std::vector<CdTrack>* tracks, std::string* why);

}  // namespace norvask
