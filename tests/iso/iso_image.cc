/*
 * Supplies discs for the ISO tests and the means to damage them. One tree of directories and files
 * is built either in memory or by the xorriso program from real files in a scratch directory, with
 * the same sizes both ways. A finished image can be wrapped into raw 2352-byte sectors with a CUE
 * sheet beside it. For patching, a directory record is first located by its stored name, and its
 * fields are then read or overwritten at fixed distances from that offset.
 */
#include "iso_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace norvask::isotest {

bool XorrisoPresent() {
  // The shell is asked once per process, but the failure below is added on every call, so each
  // test that needs the program reports it.
  static const bool present = fattest::Sh("command -v xorriso");
  // scripts/test.sh installs xorriso and sets this: a test that would be
  // skipped for want of it fails instead.
  if (!present && std::getenv("NORVASK_TEST_REQUIRE_TOOLS") != nullptr)
    ADD_FAILURE() << "xorriso is missing: install it (bash scripts/deps.sh test)";
  return present;
}

std::vector<uint8_t> TreeDisc(int level, const std::string& label, bool extensions) {
  testing::IsoBuilder b(label);
  if (extensions) b.Extensions();
  const int depth = level >= 3 ? 12 : 8;
  b.Dir("", "D1");
  std::string deep;
  // D1 already exists, so the loop creates from D2 on. `deep` is still the parent's path when a
  // directory is added and is extended afterwards, ending as the home of LEAF.TXT.
  for (int d = 1; d <= depth; ++d) {
    if (d > 1) b.Dir(deep, "D" + std::to_string(d));
    deep += "\\D" + std::to_string(d);
  }
  b.Dir("", "DOCS");
  b.File("", level >= 3 ? "LONG_FILE_NAME.TXT;1" : "LONG_FIL.TXT;1", 2, 0, "Long File Name.txt");
  b.File("", "NOEXT.;1", 0, 0, "NOEXT");
  b.File("", "PARTA.DAT;1", 3);
  b.File("", "PARTB.DAT;1", 5);
  b.File("", "README.TXT;1", 1234);
  b.File("", "SECRET.TXT;1", 4);
  b.File(deep, "LEAF.TXT;1", 1);
  b.File("\\DOCS", "NOTE.TXT;1", 3);
  b.Dir("\\DOCS", "OLD");
  b.File("\\DOCS\\OLD", "DEEP.DAT;1", 70000);
  return b.Build();
}

// Gives the image's path, or an empty string if any shell step failed. `options` goes in unquoted
// and may hold several arguments; the label and paths stand in single quotes and must not contain
// one.
std::string MakeDisc(const ScratchDir& dir, const std::string& name, int level, const std::string& label,
                     const std::string& options) {
  const std::string src = dir.Path(name + ".src");
  const std::string img = dir.Path(name);
  const std::string deep = level >= 3 ? "D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11/D12" : "D1/D2/D3/D4/D5/D6/D7/D8";
  // The `touch` comes after all files are written, since creating them would renew the times of
  // the files and their directories.
  const bool ok = fattest::Sh(
      "set -e; S='" + src + "'; rm -rf \"$S\" '" + img + "'; mkdir -p \"$S/DOCS/OLD\" \"$S/" + deep +
      "\"; cd \"$S\"; head -c 1234 /dev/zero > README.TXT; : > NOEXT; echo l > 'Long File Name.txt'; "
      "head -c 3 /dev/zero > PARTA.DAT; head -c 5 /dev/zero > PARTB.DAT; head -c 4 /dev/zero > SECRET.TXT; "
      "head -c 3 /dev/zero > DOCS/NOTE.TXT; head -c 70000 /dev/zero > DOCS/OLD/DEEP.DAT; echo > " +
      deep + "/LEAF.TXT; find . -exec touch -d '1995-06-15 14:30:08' {} +; " +
      "xorriso -as mkisofs -quiet -iso-level " + std::to_string(level) + (level >= 3 ? " -D" : "") + " -V '" +
      label + "' " + options + " -o '" + img + "' \"$S\"");
  return ok ? img : "";
}

namespace {

// Two decimal digits in one byte, for values up to 99: 59 becomes 0x59.
uint8_t Bcd(uint64_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

std::string MakeBinCue(const ScratchDir& dir, const std::vector<uint8_t>& iso, const std::string& name,
                       RawMode mode) {
  const std::string bin = name + ".bin";
  std::ofstream out(dir.Path(bin), std::ios::binary | std::ios::trunc);
  const uint64_t data_sectors = iso.size() / 2048;
  // The 300 extra sectors stay all zero: 150 for the pause and 150 for the audio track.
  for (uint64_t s = 0; s < data_sectors + 300; ++s) {
    uint8_t raw[2352] = {};
    if (s < data_sectors) {
      std::memset(raw + 1, 0xFF, 10);    // sync: 00, ten FF, 00
      // Sector 0 has address 150 and is stamped 00:02:00; sector 600 has address 750, thus
      // 00:10:00 with the seconds byte 0x10.
      const uint64_t address = s + 150;  // two seconds of lead-in
      raw[12] = Bcd(address / 75 / 60);
      raw[13] = Bcd(address / 75 % 60);
      raw[14] = Bcd(address % 75);
      raw[15] = mode == RawMode::kMode1 ? 1 : 2;
      size_t data = 16;
      if (mode == RawMode::kMode2Xa) {
        raw[18] = raw[22] = 0x08;  // subheader, twice: data, form 1
        data = 24;
      }
      // The bytes behind the data, 288 in mode 1 and 280 in mode 2, stay zero; no checksums are
      // computed.
      std::memcpy(raw + data, iso.data() + s * 2048, 2048);
    }
    out.write(reinterpret_cast<const char*>(raw), sizeof raw);
  }
  // Sheet times count from the start of the file, without the 150 added in the sector headers.
  // With 400 data sectors the pause starts at 00:05:25 and the audio at 00:07:25. The pause ends
  // the data track, so it holds just the sectors of the ISO image.
  const uint64_t gap = data_sectors;
  const uint64_t audio = data_sectors + 150;
  auto msf = [](uint64_t f) {
    char t[16];
    std::snprintf(t, sizeof t, "%02u:%02u:%02u", static_cast<unsigned>(f / 75 / 60),
                  static_cast<unsigned>(f / 75 % 60), static_cast<unsigned>(f % 75));
    return std::string(t);
  };
  std::ofstream cue(dir.Path(name + ".cue"), std::ios::trunc);
  cue << "REM made by the tests\r\nFILE \"" << bin << "\" BINARY\r\n  TRACK 01 "
      << (mode == RawMode::kMode1 ? "MODE1/2352" : "MODE2/2352") << "\r\n    INDEX 01 00:00:00\r\n"
      << "  TRACK 02 AUDIO\r\n    INDEX 00 " << msf(gap) << "\r\n    INDEX 01 " << msf(audio) << "\r\n";
  return dir.Path(name + ".cue");
}

// `at` runs over possible name positions. The byte before a name must equal its length, and the
// record's first byte, 33 before the name, must leave room for it. The first match wins; SIZE_MAX
// means none.
size_t FindRecord(const std::vector<uint8_t>& image, std::string_view id) {
  for (size_t at = 33; at + id.size() <= image.size(); ++at) {
    if (image[at - 1] == id.size() && std::memcmp(image.data() + at, id.data(), id.size()) == 0 &&
        image[at - 33] >= 33 + id.size())
      return at - 33;
  }
  return SIZE_MAX;
}

// The top byte is widened before the shift because a value of 0x80 or more would not fit a signed
// int. All four bytes must lie inside the image.
uint32_t GetLe32(const std::vector<uint8_t>& image, size_t at) {
  return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
         (static_cast<uint32_t>(image[at + 3]) << 24);
}

// Writes eight bytes, little-endian then big-endian, as ISO 9660 stores such numbers: 0x00FFFFFF
// becomes FF FF FF 00 00 FF FF FF. The halves always agree, so a test using this damages the value
// and not its encoding.
void PutBoth32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) {
    image[at + k] = static_cast<uint8_t>(v >> (8 * k));
    image[at + 7 - k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

}  // namespace norvask::isotest
