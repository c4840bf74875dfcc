// The listing program run in-process over FAT volumes, through the DOS
// services: the label in the header, every directory, the space line.
#include <gtest/gtest.h>

#include "app/run_listing.h"
#include "fat_image.h"
#include "platform/dos.h"
#include "platform/fat/block_reader.h"
#include "platform/fat/fat_volume.h"
#include "support/memory_devices.h"

namespace norvask {
namespace {

// Runs the listing of drive D: on `volume`; gives the exit code and the screen.
int RunOn(Volume& volume, std::string* screen_text) {
  testing::TestHost devices;
  Host host;
  host.drives[3] = &volume;
  host.drives[2] = &devices.Drive('C');
  host.console = &devices.screen;
  host.printer = &devices.printer;
  host.clock = &devices.clock;
  host.speaker = &devices.speaker;
  host.command_tail = "D:";
  const int code = dos::RunProgram(host, &RunListing);
  *screen_text = devices.screen.SinceClear();
  return code;
}

TEST(FatListingTest, TheWholeTreeOfAnImageIsListedWithItsLabel) {
  if (!fattest::ToolsPresent()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
  fattest::ScratchDir scratch;
  const std::string img = fattest::MakeTreeImage(scratch, "tree.img", "-F 12", "1440");
  ASSERT_FALSE(img.empty());
  std::string why;
  auto volume = OpenFatVolume(img, 0, &why);
  std::string screen;
  ASSERT_EQ(RunOn(*volume, &screen), 0) << screen;
  const VolumeSpace space = volume->Space();
  for (const std::string& line : {
           std::string("Volume Name is : WORKDISK\r\n"),
           std::string("README    TXT        1234  21 Dec 90  9:05a"),
           std::string("LONGFI~1  TXT           2  21 Dec 90  9:05a"),
           std::string("The Files in SubDir  \\DOCS\\OLD Are: "),
           std::string("DEEP      DAT       70000  21 Dec 90  9:05a"),
           std::to_string(space.free) + " Free Space = " + std::to_string(space.total) + " Total Space\r\n",
       }) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  EXPECT_EQ(screen.find("KEY"), std::string::npos);  // SECRET is hidden: listed, not entered
}

// The header's volume lines come from the label's 11-byte field: an all-blank
// field (as a label tool leaves it) is no label; a leading space still shows.
TEST(FatListingTest, TheHeaderShowsTheLabelAsItsFieldMakesIt) {
  if (!fattest::ToolsPresent()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
  fattest::ScratchDir scratch;
  const std::string img = fattest::MakeTreeImage(scratch, "tree.img", "-F 12", "1440");
  ASSERT_FALSE(img.empty());
  const std::vector<uint8_t> original = fattest::ReadBytes(img);
  const size_t label = fattest::FindEntry(original, "WORKDISK   ");
  ASSERT_NE(label, SIZE_MAX);
  const struct {
    const char* field;
    const char* shown;  // nullptr: no volume lines
  } cases[] = {
      {"WORKDISK   ", "WORKDISK"},
      {"           ", nullptr},
      {" DISK      ", "_DISK"},
      {"        ONE", "_.ONE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<uint8_t> bytes = original;
    std::copy(c.field, c.field + 11, bytes.begin() + static_cast<std::ptrdiff_t>(label));
    auto volume = OpenFatVolumeOn(std::make_unique<MemoryBlockReader>(bytes), 0, nullptr);
    std::string screen;
    ASSERT_EQ(RunOn(*volume, &screen), 0) << screen;
    if (c.shown == nullptr) {
      EXPECT_EQ(screen.find("Volume Name"), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(std::string("Volume Name is : ") + c.shown + "\r\n"), std::string::npos)
          << screen;
    }
    EXPECT_NE(screen.find("README    TXT"), std::string::npos);  // the listing itself is whole
  }
}

TEST(FatListingTest, ADirectoryThatPointsAtTheRootEndsTheRunNormally) {
  if (!fattest::ToolsPresent()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
  fattest::ScratchDir scratch;
  const std::string img = fattest::MakeTreeImage(scratch, "tree.img", "-F 12", "1440");
  ASSERT_FALSE(img.empty());
  std::vector<uint8_t> bytes = fattest::ReadBytes(img);
  const size_t old = fattest::FindEntry(bytes, "OLD        ");
  ASSERT_NE(old, SIZE_MAX);
  fattest::PutLe16(bytes, old + 26, 0);  // DOCS\OLD is the root again
  auto volume = OpenFatVolumeOn(std::make_unique<MemoryBlockReader>(bytes), 0, nullptr);
  std::string screen;
  ASSERT_EQ(RunOn(*volume, &screen), 0) << screen;
  EXPECT_EQ(screen.find("\\DOCS\\OLD Are"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Space Info:"), std::string::npos) << screen;
}

}  // namespace
}  // namespace norvask
