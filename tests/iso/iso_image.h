// Helpers for the CD-ROM tests: discs built in memory, the same discs made
// with xorriso in a scratch directory to check the builder against, their
// BIN/CUE forms, and the records to patch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fat_image.h"
#include "support/iso_builder.h"

namespace norvask::isotest {

using fattest::ScratchDir;

// True when xorriso can be run. When it cannot and NORVASK_TEST_REQUIRE_TOOLS
// is set, also records a failure in the running test, so that its skip shows
// as the failure it is.
bool XorrisoPresent();

// The disc of MakeDisc built in memory as xorriso lays it down (records
// sorted, every name upper case), with `label`: level 1 names
// (LONG_FIL.TXT) and the deep chain down to D8, or level 3 names
// (LONG_FILE_NAME.TXT) down to D12. With `extensions`, also the Joliet tree
// and Rock Ridge names ("Long File Name.txt").
std::vector<uint8_t> TreeDisc(int level, const std::string& label, bool extensions = false);

// Makes disc `name` in dir (xorriso -as mkisofs -iso-level `level`, label
// `label`, then `options`), every stamp 1995-06-15 14:30:08 UTC:
//   README.TXT 1234  NOEXT 0  "Long File Name.txt" 2  PARTA.DAT 3
//   PARTB.DAT 5  SECRET.TXT 4  DOCS\NOTE.TXT 3  DOCS\OLD\DEEP.DAT 70000
//   D1\D2\...\D8\LEAF.TXT 1 (level 3 only: down to D12, deep relocation off)
// Returns the image's path, or "" when xorriso failed.
std::string MakeDisc(const ScratchDir& dir, const std::string& name, int level, const std::string& label,
                     const std::string& options = "");

enum class RawMode : uint8_t { kMode1, kMode2Xa };

// Writes the sectors of `iso` as raw 2352-byte sectors to `name`.bin, with an
// audio track of 300 sectors after them, and the CUE sheet `name`.cue that
// describes both. Returns the sheet's path.
std::string MakeBinCue(const ScratchDir& dir, const std::vector<uint8_t>& iso, const std::string& name,
                       RawMode mode);

// Offset of the directory record whose identifier is `id` ("README.TXT;1"),
// or SIZE_MAX.
size_t FindRecord(const std::vector<uint8_t>& image, std::string_view id);

uint32_t GetLe32(const std::vector<uint8_t>& image, size_t at);
// Stores v in both byte orders at `at` (8 bytes), as the disc keeps numbers.
void PutBoth32(std::vector<uint8_t>& image, size_t at, uint32_t v);

}  // namespace norvask::isotest
