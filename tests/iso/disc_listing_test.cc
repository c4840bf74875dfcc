// Discs as drives: how a drive's file is recognised, and the listing program
// run in-process on an ISO image and on BIN/CUE dumps of it.
#include <gtest/gtest.h>

#include "iso_image.h"
#include "platform/drives/drive_open.h"
#include "support/dos_status_print.h"
#include "support/memory_devices.h"

namespace norvask {
namespace {

// Runs the listing of drive E: on `volume`; gives the exit code and the screen.
int RunOn(Volume& volume, std::string* screen_text) {
  testing::TestHost devices;
  devices.Mount('E', volume);
  const int code = devices.Run("E:");
  *screen_text = devices.screen.SinceClear();
  return code;
}

class DiscListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    iso_ = scratch_.Path("disc.iso");
    fattest::WriteBytes(iso_, isotest::TreeDisc(3, "SHAREWARE95"));
  }
  std::string Listing(const std::string& path) {
    std::string why;
    std::unique_ptr<Volume> volume = OpenImageVolume(path, PartitionChoice::Automatic(), &why);
    EXPECT_NE(volume, nullptr) << path;
    if (volume == nullptr) return "";
    EXPECT_EQ(volume->Ready(), kOk) << why;
    std::string screen;
    EXPECT_EQ(RunOn(*volume, &screen), 0) << screen;
    return screen;
  }

  isotest::ScratchDir scratch_;
  std::string iso_;
};

TEST_F(DiscListingTest, AnImageAndItsBinCueDumpsListTheSameBytes) {
  const std::vector<uint8_t> iso = fattest::ReadBytes(iso_);
  const std::string mode1 = isotest::MakeBinCue(scratch_, iso, "mode1", isotest::RawMode::kMode1);
  const std::string mode2 = isotest::MakeBinCue(scratch_, iso, "mode2", isotest::RawMode::kMode2Xa);
  const std::string from_iso = Listing(iso_);
  for (const std::string& line : {
           std::string("Volume Name is : SHAREWARE95\r\n"),
           std::string("LONG_F~1  TXT           2  15 Jun 95  2:30p    R "),
           std::string("The Files in SubDir  \\D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\D9\\D10\\D11\\D12 Are: "),
           std::string("DEEP      DAT       70000  15 Jun 95  2:30p    R "),
           std::to_string(iso.size()) + " Used Space +  0 Free Space = " + std::to_string(iso.size()) +
               " Total Space",
       }) {
    EXPECT_NE(from_iso.find(line), std::string::npos) << line << "\n" << from_iso;
  }
  EXPECT_EQ(Listing(mode1), from_iso);
  EXPECT_EQ(Listing(mode2), from_iso);
  // Nothing was written to any of them.
  EXPECT_EQ(fattest::ReadBytes(iso_), iso);
}

TEST_F(DiscListingTest, ADiscIsKnownByItsContentNotItsName) {
  ASSERT_TRUE(fattest::Sh(
      "cd '" + scratch_.Path("") +
      "' && cp disc.iso disc.img && cp disc.iso data.bin && "
      "printf 'FILE \"data.bin\" BINARY\\n TRACK 01 MODE1/2048\\n  INDEX 01 00:00:00\\n' > "
      "sheet.txt && printf 'FILE \"gone.bin\" BINARY\\nTRACK 01 MODE1/2352\\nINDEX 01 "
      "00:00:00\\n' > gone.cue && printf 'FILE \"disc.iso\" BINARY\\nTRACK 01 "
      "MODE1/2352\\nINDEX 01 00:00:00\\n' > wrong.cue && cp disc.iso Upper.Bin && "
      "printf 'FILE \"UPPER.BIN\" BINARY\\nTRACK 01 MODE1/2048\\nINDEX 01 00:00:00\\n' > dos.cue && "
      "head -c 4096 /dev/zero > zero.iso && "
      "echo 'just text' > notes.cue"));
  struct Case {
    const char* file;
    bool disc;
    DosStatus ready;
    const char* why;
  };
  const Case cases[] = {
      {"disc.img", true, kOk, ""},
      {"sheet.txt", true, kOk, ""},  // a CUE sheet by its syntax, MODE1/2048 sectors
      {"dos.cue", true, kOk, ""},    // UPPER.BIN is Upper.Bin: DOS names had no case
      {"gone.cue", true, kNotReady, "CUE sheet: 'gone.bin': No such file or directory"},
      {"wrong.cue", true, kNotReady, "CUE sheet: the data track holds no ISO 9660 file system"},
      {"zero.iso", false, kNotReady, "no FAT file system"},  // no descriptor: left to the FAT reader
      {"notes.cue", false, kNotReady, "too short for a boot sector"},  // not a CUE sheet
  };
  for (const Case& c : cases) {
    std::string why;
    std::unique_ptr<Volume> volume =
        OpenImageVolume(scratch_.Path(c.file), PartitionChoice::Automatic(), &why);
    ASSERT_NE(volume, nullptr) << c.file;
    EXPECT_EQ(volume->Ready(), c.ready) << c.file;
    if (c.disc) {
      EXPECT_EQ(why, c.why) << c.file;
    } else {
      EXPECT_EQ(why.rfind(c.why, 0), 0U) << c.file << ": " << why;
    }
  }
}

}  // namespace
}  // namespace norvask
