// Drive letters for whole disks, given the way DOS gives them at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace norvask {

// The FAT volumes of a whole disk, as DOS would letter them.
struct DiskLayout {
  bool bare = false;           // the medium itself is one FAT volume (a floppy, say)
  std::vector<int> primaries;  // numbers of the FAT partitions that are not logical drives
  std::vector<int> logicals;   // numbers of the FAT logical drives, in chain order
};

// The volume a letter stands for: disk `disk` (an index into the layouts),
// partition `partition` (0: the bare medium); disk < 0 for a letter left free.
struct LetteredVolume {
  int disk = -1;
  int partition = 0;
};

// Letters the FAT volumes of `disks` in order: bare media (floppies) take A:
// and B:; then from C: the first primary FAT partition of each disk in turn,
// then the logical drives of each disk, then the remaining primary
// partitions of each disk. A bare medium beyond the second is lettered as a
// disk whose one primary partition it is. Volumes beyond Z: get no letter.
std::array<LetteredVolume, 26> LetterDisks(const std::vector<DiskLayout>& disks);

}  // namespace norvask
