// Helpers for the FAT volume tests: images made with mkfs.fat and mtools in
// a scratch directory or built in memory, byte patching, and a walk through
// the Volume interface the way the listing walks a drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.h"
#include "support/fat_builder.h"
#include "support/scratch_dir.h"

namespace norvask::fattest {

// True when mkfs.fat, mmd, mcopy, mattrib and mlabel can be run. When they
// cannot and NORVASK_TEST_REQUIRE_TOOLS is set, also records a failure in the
// running test, so that its skip shows as the failure it is.
bool ToolsPresent();

// The same for sgdisk and sfdisk (gdisk and fdisk).
bool PartitionToolsPresent();

// Runs a shell command with MTOOLS_SKIP_CHECK=1 and TZ=UTC; true on exit 0.
bool Sh(const std::string& command);

// Runs a shell command as Sh does and returns its standard output.
std::string ShOut(const std::string& command);

using ScratchDir = testing::ScratchDir;

// Makes image `name` of `kib` KiB in dir with `mkfs_options` (for example
// "-F 12") holding the test tree, label WORKDISK, stamps 1990-12-21
// 09:05:06 (label aside):
//   WORKDISK (label)  README.TXT 1234  NOEXT 0  DOCS\  HIDDEN.SYS 10 (+h +s)
//   LONGFI~1.TXT 2 ("Long File Name.txt")  RO.TXT 7 (+r)  SECRET\ (+h)
//   DOCS: OLD\ NOTE.TXT 100   DOCS\OLD: DEEP.DAT 70000   SECRET: KEY.TXT 2
// Returns the image's path, or "" when the tools failed.
std::string MakeTreeImage(const ScratchDir& dir, const std::string& name, const std::string& mkfs_options,
                          const std::string& kib);

// A FAT12 volume of 400 sectors: its FAT takes two sectors, and the test
// tree fits with room to spare.
inline constexpr testing::FatLayout kTreeLayout{12, 400, 1, 32};

// The tree of MakeTreeImage built in memory, in the order mtools lays it
// down (the long name one part of attribute 0x0F before LONGFI~1.TXT), on
// `layout`: no tools needed.
testing::FatBuilder TreeBuilder(const testing::FatLayout& layout = kTreeLayout);

using testing::ReadBytes;
using testing::WriteBytes;

// Offset of the first directory entry whose 11-byte name field is `field`,
// or SIZE_MAX.
size_t FindEntry(const std::vector<uint8_t>& image, std::string_view field);

void PutLe16(std::vector<uint8_t>& image, size_t at, uint32_t v);
void PutLe32(std::vector<uint8_t>& image, size_t at, uint32_t v);
uint32_t GetLe16(const std::vector<uint8_t>& image, size_t at);

// Packs a FAT stamp: date in the high word, time in the low word.
uint32_t FatStamp(int year, int month, int day, int hour, int minute, int second);

// Every entry of a directory listing: "NAME attr size stamp" with the
// attribute and stamp in hex; "!" and the status when OpenDir failed.
std::vector<std::string> List(Volume& volume, std::string_view dir);

// The whole tree, depth first as the listing walks it (support/volume_walk.h):
// one line per entry, "\DIR\NAME attr size" with the attributes the
// directory search gives (the system bit on a subdirectory it does not
// enter), "\DIR !" for one that cannot be entered. Stops after `limit`
// directories.
std::vector<std::string> Walk(Volume& volume, int limit = 100000);

}  // namespace norvask::fattest
