// A .mds is little-endian binary; every offset counts from its first byte:
//
//   header (88 bytes)
//      0    16   "MEDIA DESCRIPTOR"
//     16     2   version (major, minor)
//     18     2   medium: 0 CD-ROM, 1 CD-R, 2 CD-RW, 0x10 DVD-ROM, 0x12 DVD-R
//     20     2   sessions (1 to 99)
//     22    58   (not read)
//     80     4   offset of the first session block
//     84     4   (not read: offset of the drive's position data)
//   session block (24 bytes; one after another)
//      0     4   first sector (signed)
//      4     4   end sector
//      8     2   session number
//     10     1   entries: track blocks, lead-in points included (at most 102)
//     11     1   lead-in points among them (A0, A1, A2)
//     12     2   first track
//     14     2   last track
//     16     4   (zero)
//     20     4   offset of its first track block
//   track block (80 bytes; one after another)
//      0     1   mode, low four bits: 2 or 0xA mode 1, 0xB or 0xC mode 2 form
//                1, 9 audio, 0xD mode 2 form 2 (0xA9 audio ... 0xAD)
//      1     1   subchannel: 0 none, 8 96 bytes after each sector
//      2     1   ADR and control
//      3     1   (track number in the table of contents, 0)
//      4     1   point: the track number 1-99, or 0xA0-0xA2 for the session
//      5     7   addresses in the table of contents (not read)
//     12     4   offset of its extra block, 0 for none
//     16     2   bytes a sector: 2048, 2336, 2352 or 2448
//     18    18   (not read)
//     36     4   its first sector's disc address
//     40     8   where that sector begins in the .mdf
//     48     4   file names: 0 or 1
//     52     4   offset of its file name block
//     56    24   (not read)
//   extra block (8 bytes): pregap, then the track's length in sectors
//   file name block (16 bytes)
//      0     4   offset of the name, NUL-terminated
//      4     1   0: one byte a character; 1: UTF-16LE
//      5    11   (not read)
//
// Every offset and count is checked against the descriptor's size; nothing
// is allocated by a count it gives beyond 99 tracks.
#include "platform/media/alcohol_image.h"

#include <cstring>

#include "platform/byte_order.h"

namespace norvask {
namespace {

constexpr size_t kHeader = 88;
constexpr size_t kSessionBlock = 24;
constexpr size_t kTrackBlock = 80;

// True when [offset, offset + n) lies within bytes.
bool Within(std::span<const uint8_t> bytes, uint64_t offset, uint64_t n) {
  return offset <= bytes.size() && n <= bytes.size() - offset;
}

// The file name at `offset`: false when it does not end within bytes, is
// empty or longer than 255 characters. UTF-16 names keep their ASCII only.
bool ReadName(std::span<const uint8_t> bytes, uint64_t offset, bool wide, std::string* name) {
  const size_t step = wide ? 2 : 1;
  for (uint64_t at = offset; Within(bytes, at, step); at += step) {
    const uint32_t c = wide ? Le16(bytes.data() + at) : bytes[at];
    if (c == 0) return !name->empty();
    if (name->size() == 255) return false;
    name->push_back(c < 0x80 ? static_cast<char>(c) : '_');
  }
  return false;
}

}  // namespace

DumpParse ParseMds(std::span<const uint8_t> bytes, std::vector<CdTrack>* tracks, std::string* why) {
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "MEDIA DESCRIPTOR", 16) != 0) return DumpParse::kNotMine;
  const auto bad = [why](std::string reason) {
    *why = std::move(reason);
    return DumpParse::kBad;
  };
  if (bytes.size() < kHeader) return bad("the header is cut short");
  const uint32_t sessions = Le16(bytes.data() + 20);
  const uint64_t session_at = Le32(bytes.data() + 80);
  if (sessions == 0 || sessions > 99) return bad("the session count is not 1 to 99");
  if (!Within(bytes, session_at, uint64_t{sessions} * kSessionBlock))
    return bad("the session blocks lie past the end of the descriptor");
  for (uint32_t s = 0; s < sessions; ++s) {
    const uint8_t* session = bytes.data() + session_at + static_cast<size_t>(s) * kSessionBlock;
    const uint32_t entries = session[10];
    const uint64_t track_at = Le32(session + 20);
    if (entries > kMaxCdTracks + 3) return bad("a session holds more than 102 entries");
    if (!Within(bytes, track_at, uint64_t{entries} * kTrackBlock))
      return bad("the track blocks lie past the end of the descriptor");
    for (uint32_t e = 0; e < entries; ++e) {
      const uint8_t* t = bytes.data() + track_at + static_cast<size_t>(e) * kTrackBlock;
      const uint8_t point = t[4];
      if (point == 0 || point > 99) continue;  // a lead-in point
      if (tracks->size() == kMaxCdTracks) return bad("more than 99 tracks");
      const std::string name = "track " + std::to_string(point);
      CdTrack track;
      track.session = s + 1;
      const uint32_t mode = t[0] & 0x0F;
      const uint32_t size = Le16(t + 16);
      const bool raw = size == 2352 || size == 2448;
      if (size != 2048 && size != 2336 && !raw)
        return bad(name + ": a sector is not 2048, 2336, 2352 or 2448 bytes");
      if ((t[1] == 8) != (size == 2448)) return bad(name + ": the subchannel does not match the sector size");
      if (mode == 0x2 || mode == 0xA) {
        track.data = size != 2336;
        track.format = {size, raw ? 16u : 0u};
      } else if (mode == 0xB || mode == 0xC) {
        track.data = true;
        track.format = {size, raw ? 24u : size == 2336 ? 8u : 0u};
      } else if (mode != 0x9 && mode != 0xD && mode != 0) {
        return bad(name + ": unknown mode");
      }
      track.disc_address = Le32(t + 36);
      track.file_offset = Le64(t + 40);
      const uint64_t extra_at = Le32(t + 12);
      if (extra_at != 0) {
        if (!Within(bytes, extra_at, 8))
          return bad(name + ": its extra block lies past the end of the descriptor");
        if (const uint32_t length = Le32(bytes.data() + extra_at + 4); length != 0) track.sectors = length;
      }
      const uint32_t names = Le32(t + 48);
      if (names > 1) return bad(name + ": more than one file name");
      if (names == 1) {
        const uint64_t block_at = Le32(t + 52);
        if (!Within(bytes, block_at, 16))
          return bad(name + ": its file name block lies past the end of the descriptor");
        const uint8_t* block = bytes.data() + block_at;
        if (!ReadName(bytes, Le32(block), block[4] == 1, &track.file))
          return bad(name + ": its file name is not a name within the descriptor");
      }
      tracks->push_back(std::move(track));
    }
  }
  if (tracks->empty()) return bad("no track");
  if (ShownTrack(*tracks) == nullptr) return bad("no track holds mode 1 or mode 2 form 1 data");
  return DumpParse::kOk;
}

}  // namespace norvask
