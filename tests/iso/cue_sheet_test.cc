// CUE sheets: what is read as one, and where its data track lies.
#include "platform/media/cue_sheet.h"

#include <gtest/gtest.h>

namespace norvask {
namespace {

TEST(CueSheetTest, TheDataTrackIsTheFirstDataTrackOfTheLastSession) {
  struct Case {
    const char* text;
    const char* file;
    uint32_t sector_bytes, data_offset;
    uint64_t first, end;  // end 0: to the end of the file
    uint32_t session = 1;
  };
  const Case cases[] = {
      {"FILE \"GAME DISC.BIN\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", "GAME DISC.BIN", 2352,
       16, 0, 0},
      {"\xEF\xBB\xBFREM COMMENT x\r\nfile disc.bin binary\r\ntrack 1 mode2/2352\r\nindex 1 00:02:00\r\n",
       "disc.bin", 2352, 24, 150, 0},
      // The pause before track 2 (its INDEX 00) ends track 1.
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 01:00:00\n"
       "INDEX 01 01:02:00\n",
       "a.bin", 2048, 0, 0, 4500},
      {"FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:74\n",
       "a.bin", 2336, 8, 0, 74},
      // A second file ends the first track with the first file.
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\n"
       "INDEX 01 00:00:00\n",
       "a.bin", 2352, 16, 0, 0},
      // Audio first (mixed mode): the data track follows, in the same file,
      // up to the next track's pause.
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nINDEX 00 00:10:00\n"
       "INDEX 01 00:12:00\nTRACK 03 AUDIO\nINDEX 00 00:20:00\nINDEX 01 00:22:00\n",
       "a.bin", 2352, 16, 900, 1500},
      // A CD-Extra: audio in session 1, the data in a file of its own in
      // session 2; a Windows path is kept as it is written.
      {"REM SESSION 01\nFILE \"C:\\GAMES\\T1.WAV\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
       "REM SESSION 02\nFILE \"C:\\GAMES\\T2.BIN\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n",
       "C:\\GAMES\\T2.BIN", 2352, 24, 0, 0, 2},
      // Two data sessions: the last one's first data track.
      {"FILE a.bin BINARY\nREM SESSION 1\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nREM SESSION 2\n"
       "TRACK 02 MODE1/2352\nINDEX 01 01:00:00\nTRACK 03 MODE1/2352\nINDEX 01 02:00:00\n",
       "a.bin", 2352, 16, 4500, 9000, 2},
  };
  for (const Case& c : cases) {
    CueDataTrack track;
    std::string why;
    ASSERT_EQ(ParseCueSheet(c.text, &track, &why), CueParse::kOk) << c.text << why;
    EXPECT_EQ(track.session, c.session) << c.text;
    EXPECT_EQ(track.file, c.file);
    EXPECT_EQ(track.format.sector_bytes, c.sector_bytes) << c.text;
    EXPECT_EQ(track.format.data_offset, c.data_offset) << c.text;
    EXPECT_EQ(track.first_sector, c.first) << c.text;
    EXPECT_EQ(track.has_end, c.end != 0) << c.text;
    if (c.end != 0) {
      EXPECT_EQ(track.end_sector, c.end) << c.text;
    }
  }
}

TEST(CueSheetTest, OtherTextIsNoSheetAndABadSheetSaysWhy) {
  struct Case {
    std::string text;
    CueParse result;
    const char* why;
  };
  const Case cases[] = {
      {"hello world\nFILE a.bin BINARY\n", CueParse::kNotCue, ""},
      {"REM only remarks\n", CueParse::kNotCue, ""},
      {"TITLE \"no file\"\n", CueParse::kNotCue, ""},
      {std::string("FILE a.bin BINARY\0", 18), CueParse::kNotCue, ""},
      {"FILE a.wav WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", CueParse::kBad,
       "the data track's file is not BINARY"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 01:00:00\n",
       CueParse::kBad, "every track is an audio track"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 CDG\n", CueParse::kBad,
       "no track is of mode MODE1/2048, MODE1/2352, MODE2/2352 or MODE2/2336"},
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2352\n", CueParse::kBad, "the data track has no INDEX 01"},
      {"REM SESSION 100\nFILE a.bin BINARY\n", CueParse::kBad, "a REM SESSION is not 1 to 99"},
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:60:00\n", CueParse::kBad,
       "an INDEX time is not mm:ss:ff"},
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:75\n", CueParse::kBad,
       "an INDEX time is not mm:ss:ff"},
      {"FILE a.bin BINARY\n", CueParse::kBad, "no TRACK"},
      {"TRACK 01 MODE1/2352\nFILE a.bin BINARY\n", CueParse::kBad, "a TRACK comes before any FILE"},
      {"FILE \"\" BINARY\nTRACK 01 MODE1/2352\n", CueParse::kBad, "a FILE line names no file"},
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
       CueParse::kBad, "the next track begins before the data track"},
  };
  for (const Case& c : cases) {
    CueDataTrack track;
    std::string why;
    EXPECT_EQ(ParseCueSheet(c.text, &track, &why), c.result) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

}  // namespace
}  // namespace norvask
