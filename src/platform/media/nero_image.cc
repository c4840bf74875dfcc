// A Nero image holds the tracks' sectors from its start, then chunks, then a
// footer; numbers are big-endian:
//
//   footer, the file's last bytes
//     "NER5" and an 8-byte offset of the first chunk (the last 12 bytes), or
//     "NERO" and a 4-byte offset (the last 8 bytes), the older form
//   chunk: a 4-byte name, a 4-byte length, that many bytes; up to "END!"
//     CUEX  8 bytes an entry: control, track (BCD, 0xAA the lead-out), index
//           (BCD), 0, the disc address (4 bytes, signed)
//     CUES  the same, the address as 0, minutes, seconds, frames (binary)
//     DAOX  one session written at once:
//              0   4  (the chunk's length again)   4  14  catalogue number
//             18   2  (table of contents type)    20   1  first track
//             21   1  last track
//           then a 42-byte block a track:
//              0  12  ISRC                        12   2  bytes a sector
//             14   1  mode (below)                15   3  (not read)
//             18   8  offset of the pause (index 0)
//             26   8  offset of its first sector (index 1)
//             34   8  offset past its last sector
//     DAOI  the same with 4-byte offsets: a 30-byte block a track
//     ETN2  one session written a track at a time, 32 bytes a track: offset
//           (8), length in bytes (8), mode (4), disc address (4), (8 unused)
//     ETNF  the same with 4-byte offset and length: 20 bytes a track
//     each DAOX, DAOI, ETN2 or ETNF chunk is one session, in order; others
//     (SINF, MTYP, CDTX, ...) are passed over
//   modes: 0x00 mode 1 of 2048 bytes, 0x02 mode 2 form 1 of 2048, 0x03 mode
//   2 of 2336, 0x05 mode 1 raw (2352), 0x06 mode 2 raw (2352), 0x07 audio
//   (2352), 0x0F mode 1 raw with 96 bytes of subchannel (2448), 0x10 audio
//   with subchannel (2448), 0x11 mode 2 raw with subchannel (2448)
//
// The chunks must lie between the sectors and the footer, at most 1 MiB of
// them; every track within the bytes before the chunks.
#include "platform/media/nero_image.h"

#include <cstring>
#include <map>

#include "platform/byte_order.h"

namespace norvask {
namespace {

uint64_t Be64(const uint8_t* p) { return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4); }

struct Mode {
  uint8_t code;
  uint32_t sector_bytes;
  uint32_t data_offset;
  bool data;
};

constexpr Mode kModes[] = {
    {0x00, 2048, 0, true},  {0x02, 2048, 0, true},  {0x03, 2336, 8, true},
    {0x05, 2352, 16, true}, {0x06, 2352, 24, true}, {0x07, 2352, 0, false},
    {0x0F, 2448, 16, true}, {0x10, 2448, 0, false}, {0x11, 2448, 24, true},
};

const Mode* ModeOf(uint32_t code) {
  for (const Mode& m : kModes) {
    if (m.code == code) return &m;
  }
  return nullptr;
}

int Bcd(uint8_t b) { return (b >> 4) > 9 || (b & 15) > 9 ? -1 : (b >> 4) * 10 + (b & 15); }

}  // namespace

DumpParse ParseNrg(BlockReader& file, std::vector<CdTrack>* tracks, std::string* why) {
  const uint64_t size = file.Size();
  if (size < 12) return DumpParse::kNotMine;
  uint8_t tail[12];
  if (!file.ReadExact(size - 12, tail, sizeof tail)) return DumpParse::kNotMine;
  uint64_t chunks_at = 0;
  uint64_t footer = 0;
  if (std::memcmp(tail, "NER5", 4) == 0) {
    chunks_at = Be64(tail + 4);
    footer = 12;
  } else if (std::memcmp(tail + 4, "NERO", 4) == 0) {
    chunks_at = Be32(tail + 8);
    footer = 8;
  } else {
    return DumpParse::kNotMine;
  }
  const auto bad = [why](std::string reason) {
    *why = std::move(reason);
    return DumpParse::kBad;
  };
  if (chunks_at >= size - footer) return bad("the chunks' offset lies past the end of the file");
  const uint64_t length = size - footer - chunks_at;
  if (length > kMaxNeroChunkBytes) return bad("the chunks take more than 1 MiB");
  std::vector<uint8_t> chunks(static_cast<size_t>(length));
  if (!file.ReadExact(chunks_at, chunks.data(), chunks.size())) return bad("the chunks cannot be read");

  std::map<int, int64_t> address_of;  // track number to its index 1's disc address
  uint32_t session = 0;
  bool ended = false;
  size_t at = 0;
  while (!ended) {
    if (chunks.size() - at < 8) return bad("the chunks end without END!");
    const uint8_t* head = chunks.data() + at;
    const uint32_t body_bytes = Be32(head + 4);
    if (body_bytes > chunks.size() - at - 8) return bad("a chunk runs past the footer");
    const uint8_t* body = head + 8;
    const std::string id(reinterpret_cast<const char*>(head), 4);
    at += 8 + body_bytes;
    if (id == "END!") {
      ended = true;
    } else if (id == "CUEX" || id == "CUES") {
      if (body_bytes % 8 != 0) return bad(id + ": its length is not a multiple of 8");
      for (uint32_t k = 0; k < body_bytes; k += 8) {
        const uint8_t* e = body + k;
        const int track = Bcd(e[1]);
        if (track < 1 || Bcd(e[2]) != 1) continue;
        address_of[track] =
            id == "CUEX" ? static_cast<int32_t>(Be32(e + 4)) : (int64_t{e[5]} * 60 + e[6]) * 75 + e[7] - 150;
      }
    } else if (id == "DAOX" || id == "DAOI" || id == "ETN2" || id == "ETNF") {
      ++session;
      const bool dao = id[0] == 'D';
      const bool big = id == "DAOX" || id == "ETN2";
      const size_t block = dao ? (big ? 42 : 30) : (big ? 32 : 20);
      const size_t first_at = dao ? 22 : 0;
      if (body_bytes < first_at) return bad(id + ": cut short");
      const uint32_t count = dao ? (body[21] >= body[20] ? body[21] - body[20] + 1u : 0u)
                                 : static_cast<uint32_t>((body_bytes - first_at) / block);
      if ((dao && body[21] < body[20]) || (!dao && (body_bytes - first_at) % block != 0) ||
          uint64_t{count} * block > body_bytes - first_at)
        return bad(id + ": its track count does not match its length");
      if (tracks->size() + count > kMaxCdTracks) return bad("more than 99 tracks");
      for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* t = body + first_at + static_cast<size_t>(k) * block;
        const std::string name = "track " + std::to_string(tracks->size() + 1);
        const auto offset = [&](size_t i) { return big ? Be64(t + i) : uint64_t{Be32(t + i)}; };
        uint64_t start = 0;
        uint64_t stop = 0;
        const Mode* mode = nullptr;
        int64_t address = -1;
        if (dao) {
          mode = ModeOf(t[14]);
          if (mode != nullptr && Be16(t + 12) != mode->sector_bytes)
            return bad(name + ": its sector size does not match its mode");
          const uint64_t pause = offset(18);
          start = offset(big ? 26 : 22);
          stop = offset(big ? 34 : 26);
          if (pause > start) return bad(name + ": its pause begins after the track");
        } else {
          start = offset(0);
          const uint64_t bytes = offset(big ? 8 : 4);
          mode = ModeOf(Be32(t + (big ? 16 : 8)));
          address = Be32(t + (big ? 20 : 12));
          if (bytes > chunks_at - std::min(start, chunks_at)) return bad(name + ": it runs into the chunks");
          stop = start + bytes;
        }
        if (mode == nullptr) return bad(name + ": unknown mode");
        if (start > stop || stop > chunks_at) return bad(name + ": it lies outside the sectors");
        CdTrack track;
        track.session = session;
        track.data = mode->data;
        track.format = {mode->sector_bytes, mode->data_offset};
        track.file_offset = start;
        track.sectors = (stop - start) / mode->sector_bytes;
        track.disc_address = address;
        tracks->push_back(track);
      }
    }
  }
  for (size_t k = 0; k < tracks->size(); ++k) {
    const auto found = address_of.find(static_cast<int>(k) + 1);
    if ((*tracks)[k].disc_address < 0 && found != address_of.end()) (*tracks)[k].disc_address = found->second;
  }
  if (tracks->empty()) return bad("no track");
  if (ShownTrack(*tracks) == nullptr) return bad("no track holds mode 1 or mode 2 form 1 data");
  return DumpParse::kOk;
}

}  // namespace norvask
