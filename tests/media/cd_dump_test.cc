// CD dumps: raw sectors told by their sync and header, the CloneCD, Alcohol
// and Nero descriptors (every field of a damaged one refused with a reason),
// and the addresses a later session's file system is read at.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/media/alcohol_image.h"
#include "platform/media/block_reader.h"
#include "platform/media/cd_track.h"
#include "platform/media/clone_cd.h"
#include "platform/media/nero_image.h"

namespace norvask {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 2048;

// Lowest byte first, as the ISO 9660 and .mds fields set below need it: 88 becomes 58 00 00 00 in
// hex. The caller must have made room for four bytes at `at`.
void Le32At(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
// Highest byte first, the order of the numbers in a Nero file.
void Be32At(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// A session's volume in 2048-byte blocks, placed at block `start` of `disc`:
// a primary descriptor at start + 16 (label, volume size `space`), a
// terminator, and a root directory at `root` (a disc address) whose "."
// names it.
void PutSession(Bytes& disc, size_t start, uint32_t space, uint32_t root, const char* label) {
  // Forty blocks hold both descriptors, at +16 and +17, and a root at +20. The growth comes before
  // `d` is taken, as a resize may move the storage.
  if (disc.size() < (start + 40) * kBlock) disc.resize((start + 40) * kBlock);
  uint8_t* d = disc.data() + (start + 16) * kBlock;
  d[0] = 1;
  std::memcpy(d + 1, "CD001", 5);
  d[6] = 1;
  // Labels are padded with spaces, which is why the tests expect "ONE    " from a 7-byte read. A
  // label must not exceed 32 bytes.
  std::memset(d + 40, ' ', 32);
  std::memcpy(d + 40, label, std::strlen(label));
  Le32At(disc, (start + 16) * kBlock + 80, space);
  // The block size, 0x0800 = 2048, low byte first.
  d[128] = 0x00, d[129] = 0x08;
  // The root's directory record inside the descriptor: 34 bytes long, flagged as a directory, with
  // a name of one byte. Its block number goes in at 156 + 2 = 158.
  d[156] = 34, d[156 + 25] = 2, d[156 + 32] = 1;
  Le32At(disc, (start + 16) * kBlock + 158, root);
  uint8_t* end = d + kBlock;
  end[0] = 255;
  std::memcpy(end + 1, "CD001", 5);
  // This comes to `root` whatever `start` is: 11440 and 11460 give 11460, 0 and 5020 give 5020.
  // The resize below may leave `d` and `end` dangling, so the rest goes through `disc`.
  const size_t dot = (start + (root - (start > 0 ? start : 0))) * kBlock;
  if (disc.size() < dot + kBlock) disc.resize(dot + kBlock);
  disc[dot] = 34, disc[dot + 25] = 2, disc[dot + 32] = 1, disc[dot + 33] = 0;
  // The "." record gives its own block, the sign by which a session's tree is known to lie where
  // its descriptor says.
  Le32At(disc, dot + 2, root);
}

std::string LabelAt16(BlockReader& r) {
  // Eight zeroed bytes with seven read leave a terminator for the conversion to a string.
  char label[8] = {};
  EXPECT_TRUE(r.ReadExact(16 * kBlock + 40, label, 7));
  return label;
}

// 2048-byte blocks as raw sectors from disc address `first` on.
Bytes Raw(const Bytes& blocks, uint32_t stride, uint8_t mode, int64_t first) {
  Bytes raw;
  for (size_t k = 0; k * kBlock < blocks.size(); ++k) {
    // Bytes not set below stay zero, among them the error correction and, at a stride of 2448, the
    // 96 bytes of subchannel.
    Bytes s(stride);
    // The 12-byte sync pattern: 00, ten times FF, 00.
    s[0] = 0, std::memset(s.data() + 1, 0xFF, 10), s[11] = 0;
    // Disc address 0 is written as 00:02:00, hence the 150 frames. Address 5000 is frame 5150:
    // 5150 / 4500 = 1 minute, 68 % 60 = 8 seconds, 5150 % 75 = 50 frames, stored in BCD as 01 08
    // 50.
    const auto frames = static_cast<int>(first + static_cast<int64_t>(k) + 150);
    const auto bcd = [](int n) { return static_cast<uint8_t>((n / 10) << 4 | n % 10); };
    s[12] = bcd(frames / 4500), s[13] = bcd(frames / 75 % 60), s[14] = bcd(frames % 75), s[15] = mode;
    // Mode 1 data follows the 12 sync and 4 header bytes; in mode 2 an 8-byte subheader, left zero
    // here, comes in between.
    std::memcpy(s.data() + (mode == 1 ? 16 : 24), blocks.data() + k * kBlock, kBlock);
    raw.insert(raw.end(), s.begin(), s.end());
  }
  return raw;
}

TEST(CdDumpTest, RawSectorsAreToldBySyncAndHeader) {
  Bytes iso;
  PutSession(iso, 0, 40, 20, "ONE");
  struct Case {
    uint32_t stride;
    uint8_t mode;
    int damage;  // 0 none, 1 sector 16's sync, 2 sector 16's address, 3 sector 16's mode
    bool dump;
  };
  for (const Case c :
       {Case{2352, 1, 0, true}, Case{2448, 1, 0, true}, Case{2352, 2, 0, true}, Case{2448, 2, 0, true},
        Case{2352, 1, 1, false}, Case{2352, 1, 2, false}, Case{2448, 2, 3, false}}) {
    Bytes raw = Raw(iso, c.stride, c.mode, 0);
    // Damage goes into sector 16, where the volume descriptor lies, so a sound sector 0 must not
    // be enough to pass for a dump.
    const size_t s16 = 16 * size_t{c.stride};
    if (c.damage == 1) raw[s16 + 5] = 0;
    // The frame byte was 0x16 in BCD; 0x20 makes the sector claim an address four further on.
    if (c.damage == 2) raw[s16 + 14] = 0x20;
    // Sector 0 still says mode 2, so the two sectors disagree.
    if (c.damage == 3) raw[s16 + 15] = 1;
    MemoryBlockReader file(raw);
    SectorFormat format;
    ASSERT_EQ(IsRawSectorDump(file, &format), c.dump) << c.stride << " " << c.damage;
    if (!c.dump) continue;
    EXPECT_EQ(format.sector_bytes, c.stride);
    CdTrack track;
    track.data = true;
    track.format = format;
    auto sectors = OpenCdTrack(std::make_unique<MemoryBlockReader>(raw), track);
    EXPECT_EQ(LabelAt16(*sectors), "ONE    ");
    // The reader shows user data alone: 40 blocks of 2048 bytes, whatever the stride.
    EXPECT_EQ(sectors->Size(), iso.size());
  }
  Bytes plain = iso;  // an ISO as it stands is no raw dump
  MemoryBlockReader file(plain);
  SectorFormat format;
  EXPECT_FALSE(IsRawSectorDump(file, &format));
}

TEST(CdDumpTest, ALaterSessionsTrackIsReadAtItsDiscAddresses) {
  // A track starting at disc address 5000 whose tree names blocks from there.
  Bytes track_blocks;
  // With `start` 0 the descriptor lands at block 16 but names a root at 5020, so the vector grows
  // to 5021 blocks.
  PutSession(track_blocks, 0, 60, 5020, "TWO");
  // PutSession put the "." at block 5020 of track_blocks; move it to 20.
  std::memcpy(track_blocks.data() + 20 * kBlock, track_blocks.data() + 5020 * kBlock, kBlock);
  track_blocks.resize(60 * kBlock);
  const Bytes raw = Raw(track_blocks, 2352, 1, 5000);
  CdTrack track;
  track.data = true;
  // Set by hand, since no detection is run here: 2352-byte sectors with the data at byte 16, where
  // Raw puts it for mode 1.
  track.format = {2352, 16};
  auto sectors = OpenCdTrack(std::make_unique<MemoryBlockReader>(raw), track);
  // `disc_address` was not set, so the 5000 has to come from the sector headers. The size counts
  // from disc address 0 and takes in the 5000 blocks before the track.
  EXPECT_EQ(sectors->Size(), (5000 + 60) * kBlock);
  // Block 16 shows the track's own block 16, though its disc address is 5016, so the volume is
  // found at the usual place.
  EXPECT_EQ(LabelAt16(*sectors), "TWO    ");
  uint8_t rec[6] = {};
  ASSERT_TRUE(sectors->ReadExact(5020 * kBlock, rec, sizeof rec));
  EXPECT_EQ(rec[0], 34);
  EXPECT_EQ(sectors->ReadAt(100 * kBlock, rec, sizeof rec), -EIO);  // before the track
  // Where the header's address is not borne out by the tree, the track is read as it stands.
  CdTrack told = track;
  // Counted from 4000, root block 5020 would be block 1020 of a track that has 60, so the claimed
  // address cannot hold.
  told.disc_address = 4000;
  EXPECT_EQ(OpenCdTrack(std::make_unique<MemoryBlockReader>(raw), told)->Size(), 60 * kBlock);
}

TEST(CdDumpTest, AMultisessionImageShowsItsLastSoundSession) {
  Bytes disc;
  PutSession(disc, 0, 40, 20, "ONE");
  // The sessions begin at blocks 11440 and 18390; the gaps are zeros from the resize in
  // PutSession.
  const size_t second = 40 + 11400, third = second + 50 + 6900;
  PutSession(disc, second, 50, static_cast<uint32_t>(second + 20), "TWO");  // size counted from the session
  // Here the volume size counts from the start of the disc, 18440, where the second session gave
  // 50. Both ways of counting must be accepted.
  PutSession(disc, third, static_cast<uint32_t>(third + 50), static_cast<uint32_t>(third + 20), "THREE");
  auto shown = ShowLastSession(std::make_shared<MemoryBlockReader>(disc));
  EXPECT_EQ(LabelAt16(*shown), "THREE  ");
  EXPECT_EQ(shown->Size(), disc.size());
  uint8_t rec = 0;
  ASSERT_TRUE(shown->ReadExact(20 * kBlock, &rec, 1));  // the first session's blocks stay
  EXPECT_EQ(rec, 34);
  // A third session whose root does not name itself is not shown.
  disc[(third + 20) * kBlock + 2] ^= 1;
  // The flipped bit makes the root record name block 18411 while it lies at 18410, so the choice
  // falls back to the session before.
  EXPECT_EQ(LabelAt16(*ShowLastSession(std::make_shared<MemoryBlockReader>(disc))), "TWO    ");
  // Cuts the disc just before the second session; the first must be found with the empty gap still
  // behind it.
  disc.resize(second * kBlock);
  EXPECT_EQ(LabelAt16(*ShowLastSession(std::make_shared<MemoryBlockReader>(disc))), "ONE    ");
}

TEST(CdDumpTest, CloneCdTracksAndDamage) {
  // The entries tie tracks to sessions through Point. Track 1 is audio, track 2 is mode 2 data
  // with a pause from sector 1000 to 1150.
  const std::string good =
      "[CloneCD]\r\nVersion=3\r\n[Entry 1]\r\nSession=1\r\nPoint=0x01\r\n[Entry "
      "2]\r\nSession=2\r\nPoint=0x02\r\n"
      "[TRACK 1]\r\nMODE=0\r\nINDEX 1=0\r\n[TRACK 2]\r\nMODE=2\r\nINDEX 0=1000\r\nINDEX 1=1150\r\n";
  std::vector<CdTrack> tracks;
  std::string why;
  ASSERT_EQ(ParseCloneCd(good, &tracks, &why), DumpParse::kOk) << why;
  ASSERT_EQ(tracks.size(), 2u);
  // Track 1 ends where track 2's pause begins, at INDEX 0 = 1000, not at its INDEX 1 = 1150.
  EXPECT_EQ(tracks[0].sectors, 1000u);
  const CdTrack* shown = ShownTrack(tracks);
  // The result points into `tracks`, so it is good just until the vector changes; the loop below
  // clears it.
  ASSERT_EQ(shown, &tracks[1]);
  EXPECT_EQ(shown->session, 2u);
  EXPECT_EQ(shown->format.data_offset, 24u);
  // The data start at INDEX 1, past the pause.
  EXPECT_EQ(shown->file_offset, 1150u * 2352);
  struct Case {
    const char* text;
    DumpParse result;
    const char* why;
  };
  // A text without a [CloneCD] section is left to other parsers and gives no reason; the rest
  // claim the format and must say what is wrong. 99999999999 is made of digits but does not fit in
  // 32 bits.
  for (const Case& c : {
           Case{"[Disc]\nSessions=1\n", DumpParse::kNotMine, ""},
           Case{"[CloneCD]\nVersion=3\n", DumpParse::kBad, "no [TRACK] section"},
           Case{"[CloneCD]\n[TRACK 100]\nMODE=1\n", DumpParse::kBad, "a track number is not 1 to 99"},
           Case{"[CloneCD]\n[TRACK 1]\nMODE=1\n", DumpParse::kBad, "track 1 has no INDEX 1"},
           Case{"[CloneCD]\n[TRACK 1]\nMODE=3\nINDEX 1=0\n", DumpParse::kBad,
                "track 1: MODE is not 0, 1 or 2"},
           Case{"[CloneCD]\n[TRACK 1]\nMODE=1\nINDEX 1=99999999999\n", DumpParse::kBad,
                "track 1: INDEX 1 is not a number"},
           Case{"[CloneCD]\n[TRACK 1]\nMODE=1\nINDEX 1=10\n[TRACK 2]\nMODE=1\nINDEX 1=5\n", DumpParse::kBad,
                "track 2 begins before the track before it"},
           Case{"[CloneCD]\n[TRACK 1]\nMODE=0\nINDEX 1=0\n", DumpParse::kBad,
                "every track is an audio track"},
       }) {
    tracks.clear();
    // Without this the reason from the case before could stand in for one the parser did not give.
    why.clear();
    EXPECT_EQ(ParseCloneCd(c.text, &tracks, &why), c.result) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// A .mds of one session and one mode 1 track of 2352-byte sectors, its
// extra block and its file name "*.mdf".
Bytes GoodMds() {
  // In order: header at 0, session block at 88, track block at 112, extra block at 192, file name
  // block at 200 and the name at 216, 222 bytes in all. The damage cases use these offsets, so a
  // change here must be carried over to them.
  Bytes b(88 + 24 + 80 + 8 + 16 + 6);
  std::memcpy(b.data(), "MEDIA DESCRIPTOR", 16);
  b[20] = 1;
  Le32At(b, 80, 88);
  b[88 + 10] = 1;
  Le32At(b, 88 + 20, 112);
  // 0xAA marks a mode 1 track; the last damage case turns it into 0xA9, which leaves nothing to
  // show.
  b[112] = 0xAA, b[112 + 4] = 1;
  Le32At(b, 112 + 12, 192);
  b[112 + 16] = 0x30, b[112 + 17] = 0x09;  // 2352
  Le32At(b, 112 + 40, 4096);
  Le32At(b, 112 + 48, 1);
  Le32At(b, 112 + 52, 200);
  Le32At(b, 192 + 4, 300);
  Le32At(b, 200, 216);
  // Six bytes, to take in the terminating zero.
  std::memcpy(b.data() + 216, "*.mdf", 6);
  return b;
}

TEST(CdDumpTest, AlcoholDescriptorAndEveryDamagedField) {
  std::vector<CdTrack> tracks;
  std::string why;
  ASSERT_EQ(ParseMds(GoodMds(), &tracks, &why), DumpParse::kOk) << why;
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].file, "*.mdf");
  EXPECT_EQ(tracks[0].file_offset, 4096u);
  EXPECT_EQ(tracks[0].sectors, 300u);
  EXPECT_EQ(tracks[0].format.data_offset, 16u);
  struct Case {
    size_t at;
    uint32_t value;
    const char* why;
  };
  // Each case spoils one field. Offsets are chosen so that the block starts inside the 222 bytes
  // but ends outside: 215 + 16 = 231. 0xFFFFFFF0 plus the 24 bytes of a session block would wrap
  // to 8 in 32 bits, so the bounds check must not overflow.
  for (const Case& c : {
           Case{20, 0, "the session count is not 1 to 99"},
           Case{80, 0xFFFFFFF0, "the session blocks lie past the end of the descriptor"},
           Case{88 + 10, 103, "a session holds more than 102 entries"},
           Case{88 + 20, 200, "the track blocks lie past the end of the descriptor"},
           Case{112 + 16, 1000, "track 1: a sector is not 2048, 2336, 2352 or 2448 bytes"},
           Case{112 + 1, 8, "track 1: the subchannel does not match the sector size"},
           Case{112 + 12, 220, "track 1: its extra block lies past the end of the descriptor"},
           Case{112 + 52, 215, "track 1: its file name block lies past the end of the descriptor"},
           Case{200, 1u << 30, "track 1: its file name is not a name within the descriptor"},
           Case{112, 0xA9, "no track holds mode 1 or mode 2 form 1 data"},
       }) {
    Bytes b = GoodMds();
    // Fields are one, two or four bytes wide; writing the right width leaves the neighbours as
    // GoodMds set them.
    if (c.at == 112 + 1 || c.at == 88 + 10 || c.at == 112) {
      b[c.at] = static_cast<uint8_t>(c.value);
    } else if (c.at == 112 + 16 || c.at == 20) {
      b[c.at] = static_cast<uint8_t>(c.value), b[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
    } else {
      Le32At(b, c.at, c.value);
    }
    tracks.clear();
    EXPECT_EQ(ParseMds(b, &tracks, &why), DumpParse::kBad) << c.why;
    EXPECT_EQ(why, c.why);
  }
  // Cut short anywhere: refused, never read past the end.
  const Bytes good = GoodMds();
  // From 16 bytes on the signature is whole, so the text is known as a descriptor and must be
  // refused as a bad one. The loop stops before the length that lacks just the name's terminating
  // zero.
  for (size_t n = 16; n < good.size() - 1; ++n) {
    tracks.clear();
    EXPECT_EQ(ParseMds(std::span(good.data(), n), &tracks, &why), DumpParse::kBad) << n;
  }
}

// A Nero image: `sectors` bytes of track, one DAOX (NER5) or DAOI (NERO)
// session of one mode 1 track of 2048-byte sectors, then END! and the footer.
Bytes Nero(bool ner5, size_t sectors) {
  Bytes b(sectors);
  const size_t chunk = b.size();
  // A track's block ends in three file offsets of 8 bytes in the newer form and 4 in the older,
  // which makes the difference of 12.
  const size_t block = ner5 ? 42 : 30;
  Bytes dao(8 + 22 + block);
  std::memcpy(dao.data(), ner5 ? "DAOX" : "DAOI", 4);
  // The length leaves out the 8 bytes of name and length themselves: 64 for DAOX, 52 for DAOI.
  Be32At(dao, 4, static_cast<uint32_t>(22 + block));
  // First and last track are both 1, which must agree with the one track block the length has room
  // for.
  dao[8 + 20] = 1, dao[8 + 21] = 1;
  uint8_t* t = dao.data() + 30;
  t[12] = 0x08, t[13] = 0x00, t[14] = 0x00;  // 2048, mode 1
  // The last of the three offsets, the end of the track. The other two stay zero, so pause and
  // track both begin at byte 0. For DAOX the value goes into the low half of the 8 bytes.
  const size_t end_at = 30 + (ner5 ? 34 : 26);
  if (ner5) {
    Be32At(dao, end_at + 4, static_cast<uint32_t>(sectors));
  } else {
    Be32At(dao, end_at, static_cast<uint32_t>(sectors));
  }
  b.insert(b.end(), dao.begin(), dao.end());
  const uint8_t end[8] = {'E', 'N', 'D', '!', 0, 0, 0, 0};
  b.insert(b.end(), end, end + 8);
  Bytes footer(ner5 ? 12 : 8);
  std::memcpy(footer.data(), ner5 ? "NER5" : "NERO", 4);
  // The footer points back to the first chunk, which begins right after the track data.
  Be32At(footer, ner5 ? 8 : 4, static_cast<uint32_t>(chunk));
  b.insert(b.end(), footer.begin(), footer.end());
  return b;
}

TEST(CdDumpTest, NeroFooterBothFormsAndDamage) {
  for (const bool ner5 : {true, false}) {
    const Bytes good = Nero(ner5, 40 * kBlock);
    MemoryBlockReader file(good);
    std::vector<CdTrack> tracks;
    std::string why;
    ASSERT_EQ(ParseNrg(file, &tracks, &why), DumpParse::kOk) << why;
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].sectors, 40u);
    // Both footer forms end with the low four bytes of the offset, so one position serves both.
    const size_t footer = good.size() - 4;  // the offset's low bytes
    const std::string count_why =
        std::string(ner5 ? "DAOX" : "DAOI") + ": its track count does not match its length";
    const size_t dao = 40 * kBlock;
    struct Case {
      size_t at;
      uint32_t value;
      const char* why;
    };
    // A length of 27 leaves 5 bytes after the 22-byte head, too few for a track block. 0x09300000
    // sets the sector size to 2352 but leaves the mode byte 0, which goes with 2048. The last case
    // hits the low bytes of the pause's offset, at 18 + 4 in the form with 8-byte offsets.
    for (const Case& c : {
             Case{footer, 0xFFFFFF00, "the chunks' offset lies past the end of the file"},
             Case{dao + 4, 0xFFFF, "a chunk runs past the footer"},
             Case{dao + 4, 27, count_why.c_str()},
             Case{dao + 8 + 22 + 12, 0x09300000, "track 1: its sector size does not match its mode"},
             Case{dao + 8 + 22 + (ner5 ? 22 : 18), 0x7FFFFFFF, "track 1: its pause begins after the track"},
         }) {
      Bytes b = good;
      Be32At(b, c.at, c.value);
      MemoryBlockReader damaged(b);
      tracks.clear();
      EXPECT_EQ(ParseNrg(damaged, &tracks, &why), DumpParse::kBad) << c.why;
      EXPECT_EQ(why, c.why);
    }
  }
}

}  // namespace
}  // namespace norvask
