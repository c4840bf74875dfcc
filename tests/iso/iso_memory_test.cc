// The memory of a CD-ROM walk does not grow with the tree: listings and path
// resolution reuse what the volume holds.
#include <gtest/gtest.h>

#include "iso_image.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "support/alloc_counter.h"
#include "support/iso_builder.h"

namespace norvask {
namespace {

TEST(IsoMemoryTest, AWalkOfManyDirectoriesAllocatesAFewTimesOnly) {
  // 100 directories of 20 files each, level 3 names that all need aliases.
  testing::IsoBuilder disc("MANY");
  for (int d = 100; d < 200; ++d) {
    const std::string dir = "DIRECTORY_" + std::to_string(d);
    disc.Dir("", dir);
    for (int f = 10; f < 30; ++f) disc.File("\\" + dir, "FILE_" + std::to_string(f) + ".TEXT;1", 0);
  }
  const std::vector<uint8_t> bytes = disc.Build();
  std::vector<std::string> dirs;  // every directory, as the walk names them
  {
    auto volume =
        OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes), PartitionChoice::Automatic(), nullptr);
    for (const std::string& line : fattest::Walk(*volume)) {
      if (line.find(" 10 ") != std::string::npos && line.find("\\.") == std::string::npos)
        dirs.push_back(line.substr(0, line.find(' ')));
    }
  }
  ASSERT_EQ(dirs.size(), 100U);

  auto volume =
      OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes), PartitionChoice::Automatic(), nullptr);
  VolumeEntry e;
  long counts[2] = {};
  long entries = 0;
  for (long& count : counts) {
    testing::StartCountingAllocations();
    for (const std::string& dir : dirs) {
      if (volume->CheckDir(dir) != kOk || volume->OpenDir(dir) != kOk) break;
      while (volume->NextEntry(&e) == kOk) ++entries;
    }
    count = testing::StopCountingAllocations();
  }
  EXPECT_EQ(entries, 2 * 100 * 22);
  // The first walk grows the buffers to the largest directory (the root, by
  // steps); the second allocates nothing.
  EXPECT_LT(counts[0], 100);
  EXPECT_EQ(counts[1], 0);
}

}  // namespace
}  // namespace norvask
