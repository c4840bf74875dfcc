/*
 * Letters are filled in four passes over the disks: the first places bare media, and the other
 * three draw on one counter, so the order of those passes decides the letters from C: up.
 */
#include "platform/drives/disk_letters.h"

#include <cstddef>

namespace norvask {

std::array<LetteredVolume, 26> LetterDisks(const std::vector<DiskLayout>& disks) {
  std::array<LetteredVolume, 26> letters{};
  int floppy = 0;
  // Starts here even with fewer than two bare media: the unused A: or B: keeps disk -1.
  int next = 2;  // C:
  const auto give = [&](int disk, int partition) {
    if (next < 26) letters[next++] = {disk, partition};
  };
  // A bare medium as a hard disk: its one volume counts as a primary partition.
  std::vector<int> primaries_given(disks.size(), 0);
  std::vector<bool> bare_as_disk(disks.size(), false);
  for (size_t i = 0; i < disks.size(); ++i) {
    if (!disks[i].bare) continue;
    if (floppy < 2) {
      letters[floppy++] = {static_cast<int>(i), 0};
    } else {
      bare_as_disk[i] = true;
    }
  }
  for (size_t i = 0; i < disks.size(); ++i) {
    const int disk = static_cast<int>(i);
    if (bare_as_disk[i]) {
      give(disk, 0);
    } else if (!disks[i].bare && !disks[i].primaries.empty()) {
      give(disk, disks[i].primaries[0]);
      primaries_given[i] = 1;
    }
  }
  for (size_t i = 0; i < disks.size(); ++i) {
    for (const int p : disks[i].logicals) give(static_cast<int>(i), p);
  }
  for (size_t i = 0; i < disks.size(); ++i) {
    // Starts behind the primary already lettered: for a lone disk with primaries 1 and 2 and
    // logical 5, C: is 1, D: is 5 and E: is 2.
    for (auto k = static_cast<size_t>(primaries_given[i]); k < disks[i].primaries.size(); ++k)
      give(static_cast<int>(i), disks[i].primaries[k]);
  }
  return letters;
}

}  // namespace norvask
