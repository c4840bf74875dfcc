// The walk each fuzz target makes of a volume it opened: the whole tree as
// the listing walks a drive (tests/support/volume_walk.h), aborting on what
// must never happen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "platform/devices.h"
#include "support/volume_walk.h"

namespace norvask::fuzzing {

// A container or a floppy archive gives a medium larger than its file: the
// walk of a volume opened from a file of n bytes allows for 64 n.
inline constexpr uint64_t kFileGrowth = 64;

// Walks `volume` in batches of `room` and aborts when a volume that is not
// ready can be entered, a ready one's space does not add up, a name is not
// a usable DOS name (spaces allowed, as FAT allows them), a directory the
// walk found cannot be entered, or more subdirectories are entered than
// the volume can hold: one for each 512 bytes of its space or of
// `medium_bytes` (the larger), and one for the empty directory that stands
// for what lies outside. `check` (may be empty) sees each entry, with the
// path of its directory and the attributes the search gives it.
inline void WalkSoundly(
    Volume& volume, size_t room, uint64_t medium_bytes,
    const std::function<void(std::string_view, const VolumeEntry&, uint8_t)>& check = {}) {
  if (volume.Ready() != kOk) {
    if (volume.CheckDir("") == kOk) std::abort();
    return;
  }
  const VolumeSpace space = volume.Space();
  if (space.total < 0 || space.free > space.total) std::abort();
  const uint64_t bytes = std::max(static_cast<uint64_t>(space.total), medium_bytes);
  testing::WalkOptions options;
  options.room = room;
  options.most_dirs = 1 + bytes / 512 + 1;  // the root, then its subdirectories
  options.on_entry = [&](std::string_view dir, const VolumeEntry& e, uint8_t attr) {
    if (!testing::IsUsableDosName(e, true)) std::abort();
    if (check) check(dir, e, attr);
  };
  options.on_refused = [](std::string_view, DosStatus) { std::abort(); };  // it was found
  if (testing::WalkVolume(volume, options).cut) std::abort();              // a directory entered twice
  volume.CheckDir("\\NO\\SUCH\\DIR");
}

}  // namespace norvask::fuzzing
