// The walk of a whole volume the way the listing walks a drive, for the tests
// and the fuzz targets (no test framework here, so that both can link it).
//
// Depth first from the root: each subdirectory is entered by the DirId of
// the entry that led to it; a subdirectory whose path, with the "\*.*" a
// search of it appends, would pass 255 characters (the "X:" counted), or
// that has no name, comes with the system bit added and is not entered;
// a plain one is Claim()ed as the directory search does and, when it was
// taken before, comes with the system bit too; at most 100 wait to be
// entered, the ones found past that are dropped. Entries are asked for in
// batches of `room`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.h"

namespace norvask::testing {

inline constexpr size_t kMaxWalkRoom = 32;
inline constexpr size_t kMaxPendingDirs = 100;

struct WalkOptions {
  size_t room = 1;  // entries asked of NextEntries at a time, 1 to kMaxWalkRoom
  // Directories listed at most, the root included: the walk stops there
  // with WalkResult::cut set when one more was waiting.
  uint64_t most_dirs = UINT64_MAX;
  // Each entry as the directory search hands it out: the listed directory's
  // path ("" for the root), the entry as the volume gave it, and the
  // attributes the search gives it (the system bit added to a subdirectory
  // that is not to be entered).
  std::function<void(std::string_view dir, const VolumeEntry& entry, uint8_t attr)> on_entry;
  // A directory that could not be entered (CheckDir) or listed (OpenDir).
  std::function<void(std::string_view dir, DosStatus status)> on_refused;
};

struct WalkResult {
  uint64_t listed = 0;   // directories opened and listed, the root included
  uint64_t refused = 0;  // directories CheckDir or OpenDir turned down
  uint64_t dropped = 0;  // subdirectories found while 100 were waiting
  bool cut = false;      // a directory was left waiting at most_dirs
};

WalkResult WalkVolume(Volume& volume, const WalkOptions& options);

// True when the entry's name is one DOS can use: 1 to 12 characters, none a
// control character or one of "*+,/:;<=>?[\]| and the quote; a space too
// unless `spaces` (a label's name may hold them).
bool IsUsableDosName(const VolumeEntry& entry, bool spaces);

// The whole tree as lines "\DIR\NAME attr size" (attr in hex as the search
// gives it), in the order of the walk; "\DIR !" for a directory that could
// not be entered. Stops after `most_dirs` directories.
std::vector<std::string> WalkLines(Volume& volume, uint64_t most_dirs = UINT64_MAX);

}  // namespace norvask::testing
