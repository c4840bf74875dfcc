// The memory of a CD-ROM walk does not grow with the tree: listings and path
// resolution reuse what the volume holds.
#include <gtest/gtest.h>

#include "iso_image.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "support/alloc_counter.h"

namespace norvask {
namespace {

TEST(IsoMemoryTest, AWalkOfManyDirectoriesAllocatesAFewTimesOnly) {
  if (!isotest::XorrisoPresent()) GTEST_SKIP() << "xorriso is not installed";
  isotest::ScratchDir scratch;
  // 100 directories of 20 files each, level 3 names that all need aliases.
  ASSERT_TRUE(
      fattest::Sh("cd '" + scratch.Path("") +
                  "' && mkdir t && cd t && for d in $(seq 100 199); do "
                  "mkdir \"Directory $d\" && for f in $(seq 10 29); do : > \"Directory $d/file $f.text\"; "
                  "done; done && xorriso -as mkisofs -quiet -iso-level 3 -o ../many.iso ."));
  const std::vector<uint8_t> bytes = fattest::ReadBytes(scratch.Path("many.iso"));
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
