/*
 * Makes disk images by running qemu-img and ewfacquire through Sh, and writes by hand what has to
 * be set field by field: VMDK descriptor text and VHD headers. The VHD edits share one path: the
 * file is read whole, bytes are changed at fixed offsets, the checksum over them is redone, and
 * the file is written back. A footer change goes into both copies. Commands run in "/", so a
 * relative file name would be resolved from there.
 */
#include "container_files.h"

#include <cstdio>
#include <sstream>

#include "media_files.h"

namespace norvask::mediatest {
namespace {

// VHD numbers are big-endian.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is made unsigned before its shift: as an int, 0x80 or more moved up 24 bits would
  // reach the sign bit.
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (24 - 8 * k));
}
uint64_t Be64(const std::vector<uint8_t>& b, size_t at) {
  return uint64_t{Be32(b, at)} << 32 | Be32(b, at + 4);
}

// The ones' complement of the sum of `n` bytes at `at`, the checksum field
// at `at + field` counted as zero.
void PutVhdChecksum(std::vector<uint8_t>& b, size_t at, size_t n, size_t field) {
  PutBe32(b, at + field, 0);
  uint32_t sum = 0;
  for (size_t k = 0; k < n; ++k) sum += b[at + k];
  PutBe32(b, at + field, ~sum);
}

// The offsets of the footer's two copies: the first sector and the last.
std::vector<size_t> Footers(const std::vector<uint8_t>& b) { return {0, b.size() - 512}; }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

bool ContainerToolsPresent() { return ToolsPresent({"qemu-img", "ewfacquire"}); }

bool Convert(const std::string& raw, const std::string& format, const std::string& out) {
  // force_size=on keeps the size of `raw` exactly, where qemu-img could otherwise round it to a
  // disk geometry.
  const std::string options = format == "vpc" ? " -o subformat=dynamic,force_size=on" : "";
  return Sh("/", "qemu-img convert -O " + format + options + " " + Quoted(raw) + " " + Quoted(out));
}

bool QcowOverlay(const std::string& out, const std::string& backing, uint64_t bytes) {
  // -u leaves the backing file unopened, so the size cannot be taken from it and `bytes` must be
  // given.
  return Sh("/", "qemu-img create -f qcow2 -u -b " + Quoted(backing) + " -F qcow2 " + Quoted(out) + " " +
                     std::to_string(bytes));
}

std::string VmdkDescriptor(const std::vector<std::string>& extents, uint32_t sectors) {
  std::ostringstream d;
  d << "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType=\"monolithicFlat\"\n\n"
       "# Extent description\n";
  for (const std::string& extent : extents) d << "RW " << sectors << " FLAT \"" << extent << "\" 0\n";
  d << "\n# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = \"4\"\nddb.adapterType = \"ide\"\n"
       "ddb.geometry.cylinders = \"16\"\nddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\n";
  return d.str();
}

bool DifferencingVhd(const std::string& out, const std::vector<uint8_t>& parent_id,
                     const std::string& parent_name, uint64_t bytes) {
  if (!Sh("/", "qemu-img create -f vpc -o force_size=on " + Quoted(out) + " " + std::to_string(bytes)))
    return false;
  std::vector<uint8_t> d = ReadBytes(out);
  for (const size_t at : Footers(d)) {
    PutBe32(d, at + 60, 4);  // the disk type: differencing
    // Done last, since the type just written is part of the sum.
    PutVhdChecksum(d, at, 512, 64);
  }
  // The dynamic header: the parent's identifier and its name in UTF-16BE.
  const auto header = static_cast<size_t>(Be64(d, 16));
  std::copy(parent_id.begin(), parent_id.end(), d.begin() + static_cast<long>(header + 40));
  // All 256 units are written, so the tail is zeroed: "base.vhd" gives 00 62 00 61 and so on, then
  // 248 zero units. A longer name is cut.
  for (size_t k = 0; k < 256; ++k) {
    d[header + 64 + 2 * k] = 0;
    d[header + 65 + 2 * k] = k < parent_name.size() ? static_cast<uint8_t>(parent_name[k]) : 0;
  }
  PutVhdChecksum(d, header, 1024, 36);
  WriteBytes(out, d);
  return true;
}

std::vector<uint8_t> VhdId(const std::string& path) {
  const std::vector<uint8_t> d = ReadBytes(path);
  if (d.size() < 512) return {};
  return {d.end() - 512 + 68, d.end() - 512 + 84};
}

void SetVhdId(const std::string& path, const std::vector<uint8_t>& id) {
  std::vector<uint8_t> d = ReadBytes(path);
  for (const size_t at : Footers(d)) {
    std::copy(id.begin(), id.end(), d.begin() + static_cast<long>(at + 68));
    PutVhdChecksum(d, at, 512, 64);
  }
  WriteBytes(path, d);
}

std::vector<std::string> EwfSet(const std::string& raw, const std::string& target, uint64_t segment) {
  if (!Sh("/", "ewfacquire -u -q -c none -S " + std::to_string(segment) + " -t " + Quoted(target) + " " +
                   Quoted(raw)))
    return {};
  std::vector<std::string> segments;
  for (int k = 1;; ++k) {
    char ext[16];
    std::snprintf(ext, sizeof ext, ".E%02d", k);
    // StatOf gives inode 0 for a file that is not there, so the list ends at the first missing
    // number.
    if (StatOf(target + ext).st_ino == 0) break;
    segments.push_back(target + ext);
  }
  return segments;
}

}  // namespace norvask::mediatest
