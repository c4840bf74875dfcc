/*
 * Makes FAT images for the tests in two ways, by driving mkfs.fat and mtools through a shell or by
 * building the same tree in memory, and turns what a Volume lists into text lines that can be
 * compared. Shell commands, including the checks for installed tools, go through one wrapper that
 * fixes their environment. The byte helpers serve tests that locate a directory entry in an image
 * and overwrite fields at offsets from it.
 */
#include "fat_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/volume_walk.h"

namespace norvask::fattest {

bool ToolsPresent() {
  // Static, so the shell looks for the tools once per process, while the failure below is recorded
  // by every call that finds them missing.
  static const bool present =
      Sh("command -v mkfs.fat && command -v mmd && command -v mcopy && "
         "command -v mattrib && command -v mlabel");
  // scripts/test.sh installs the tools and sets this: a test that would be
  // skipped for want of them fails instead.
  if (!present && std::getenv("NORVASK_TEST_REQUIRE_TOOLS") != nullptr) {
    ADD_FAILURE() << "mkfs.fat, mmd, mcopy, mattrib or mlabel is missing: install dosfstools and mtools "
                     "(bash scripts/deps.sh test)";
  }
  return present;
}

bool PartitionToolsPresent() {
  static const bool present = Sh("command -v sgdisk && command -v sfdisk");
  if (!present && std::getenv("NORVASK_TEST_REQUIRE_TOOLS") != nullptr)
    ADD_FAILURE() << "sgdisk or sfdisk is missing: install gdisk and fdisk (bash scripts/deps.sh test)";
  return present;
}

namespace {

// The parentheses let the callers' redirections cover the whole command, not just its last part.
// The sbin directories are added because mkfs.fat and sgdisk often live outside a user's PATH.
std::string Prepared(const std::string& command) {
  return "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 TZ=UTC; export PATH MTOOLS_SKIP_CHECK TZ; (" +
         command + ")";
}

}  // namespace

bool Sh(const std::string& command) {
  const std::string full = Prepared(command) + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

// A failed command shows only in what it printed: its exit status is dropped, and a pipe that
// cannot be opened gives an empty string.
std::string ShOut(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((Prepared(command) + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

std::string MakeTreeImage(const ScratchDir& dir, const std::string& name, const std::string& mkfs_options,
                          const std::string& kib) {
  const std::string src = dir.Path(name + ".src");
  const std::string img = dir.Path(name);
  const std::string m = "mcopy -m -i '" + img + "' ";
  // set -e ends the script at the first command that fails, which makes ok false. The old image is
  // removed first, since mkfs.fat -C refuses an existing file; touch comes after the last file is
  // made, as adding one would restamp its directory; mcopy -m carries the stamps over. Paths stand
  // in single quotes and must not contain one.
  const bool ok = Sh("set -e; S='" + src + "'; rm -rf \"$S\" '" + img +
                     "'; mkdir -p \"$S/DOCS/OLD\" \"$S/SECRET\"; cd \"$S\"; " +
                     "head -c 1234 /dev/zero > README.TXT; : > NOEXT; head -c 10 /dev/zero > HIDDEN.SYS; "
                     "head -c 7 /dev/zero > RO.TXT; head -c 100 /dev/zero > NOTE.TXT; "
                     "head -c 70000 /dev/zero > DOCS/OLD/DEEP.DAT; echo k > SECRET/KEY.TXT; "
                     "echo l > 'Long File Name.txt'; find . -exec touch -d '1990-12-21 09:05:06' {} +; "
                     "mkfs.fat -C -i 1234ABCD " +
                     mkfs_options + " '" + img + "' " + kib + "; " + "mlabel -i '" + img + "' ::WORKDISK; " +
                     m + "README.TXT NOEXT ::; " + m + "-s DOCS ::; " + m + "NOTE.TXT ::DOCS; " + m +
                     "HIDDEN.SYS 'Long File Name.txt' RO.TXT ::; " + m + "-s SECRET ::; " + "mattrib -i '" +
                     img + "' +h +s ::HIDDEN.SYS; mattrib -i '" + img + "' +r ::RO.TXT; " + "mattrib -i '" +
                     img + "' +h ::SECRET");
  return ok ? img : "";
}

testing::FatBuilder TreeBuilder(const testing::FatLayout& layout) {
  const uint32_t stamp = FatStamp(1990, 12, 21, 9, 5, 6);
  testing::FatBuilder b(layout);
  b.Label("WORKDISK");
  b.File("", "README.TXT", 1234, kAttrArchive, stamp);
  b.File("", "NOEXT", 0, kAttrArchive, stamp);
  b.Dir("", "DOCS", kAttrDirectory, stamp);
  b.Dir("\\DOCS", "OLD", kAttrDirectory, stamp);
  b.File("\\DOCS\\OLD", "DEEP.DAT", 70000, kAttrArchive, stamp);
  b.File("\\DOCS", "NOTE.TXT", 100, kAttrArchive, stamp);
  b.File("", "HIDDEN.SYS", 10, kAttrArchive | kAttrHidden | kAttrSystem, stamp);
  // Takes a slot in the root without showing in a listing: nine slots, eight lines.
  b.Raw("", "ALONG FILE", 0x0F, 0);
  b.File("", "LONGFI~1.TXT", 2, kAttrArchive, stamp);
  b.File("", "RO.TXT", 7, kAttrArchive | kAttrReadOnly, stamp);
  b.Dir("", "SECRET", kAttrDirectory | kAttrHidden, stamp);
  b.File("\\SECRET", "KEY.TXT", 2, kAttrArchive, stamp);
  return b;
}

// Looks at each 32-byte step of the image, file data included, and takes the lowest match. The
// field must have at least 11 bytes, as that many are compared.
size_t FindEntry(const std::vector<uint8_t>& image, std::string_view field) {
  for (size_t at = 0; at + 32 <= image.size(); at += 32) {
    if (std::memcmp(image.data() + at, field.data(), 11) == 0) return at;
  }
  return SIZE_MAX;
}

// Bits above the low 16 are dropped, so a FAT32 cluster number needs two calls.
void PutLe16(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  image[at] = static_cast<uint8_t>(v);
  image[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  PutLe16(image, at, v & 0xFFFF);
  PutLe16(image, at + 2, v >> 16);
}

uint32_t GetLe16(const std::vector<uint8_t>& image, size_t at) { return image[at] | (image[at + 1] << 8); }

// 1990-12-21 09:05:06 gives date 0x1595 and time 0x48A3, so 0x159548A3. Seconds are stored in
// units of two, and an odd one is rounded down.
uint32_t FatStamp(int year, int month, int day, int hour, int minute, int second) {
  const auto date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

namespace {

std::string Line(std::string_view prefix, const VolumeEntry& e, bool with_stamp) {
  char tail[64];
  if (with_stamp) {
    std::snprintf(tail, sizeof tail, " %02x %llu %08x", e.attr, static_cast<unsigned long long>(e.size),
                  e.stamp);
  } else {
    std::snprintf(tail, sizeof tail, " %02x %llu", e.attr, static_cast<unsigned long long>(e.size));
  }
  return std::string(prefix) + std::string(e.Name()) + tail;
}

}  // namespace

std::vector<std::string> List(Volume& volume, std::string_view dir) {
  std::vector<std::string> out;
  const DosStatus status = volume.OpenDir(dir);
  if (status != kOk) return {"!" + std::to_string(DosCode(status))};
  VolumeEntry e;
  while (volume.NextEntry(&e) == kOk) out.push_back(Line("", e, true));
  return out;
}

// Raised to 0 before the cast, as a negative limit would become a huge unsigned one.
std::vector<std::string> Walk(Volume& volume, int limit) {
  return testing::WalkLines(volume, static_cast<uint64_t>(std::max(limit, 0)));
}

}  // namespace norvask::fattest
