// What a drive mapping may point at: files that hold no FAT volume, things
// that are not files, and partitioned disks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "fat_image.h"
#include "platform/drives/drive_open.h"
#include "support/dos_status_print.h"

namespace norvask {
namespace {

using fattest::List;

TEST(FatMediaTest, WhatHoldsNoFatVolumeIsANotReadyDriveWithAReason) {
  fattest::ScratchDir scratch;
  fattest::WriteBytes(scratch.Path("empty.img"), {});
  fattest::WriteBytes(scratch.Path("short.img"), std::vector<uint8_t>(100, 0xF6));
  fattest::WriteBytes(scratch.Path("text.img"), std::vector<uint8_t>(8192, 'x'));
  ASSERT_EQ(::mkfifo(scratch.Path("fifo").c_str(), 0600), 0);  // opening it blocking would hang
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {scratch.Path("empty.img"), "empty"},
      {scratch.Path("short.img"), "too short"},
      {scratch.Path("text.img"), "no FAT file system"},
      {scratch.Path("missing.img"), "No such file"},
      {scratch.Path("fifo"), "FIFO"},
      {scratch.Path(""), "directory"},
      {"/dev/null", "character device"},
  };
  for (const Case& c : cases) {
    std::string why;
    std::unique_ptr<Volume> volume = OpenImageVolume(c.path, PartitionChoice::Number(0), &why);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Ready(), kNotReady) << c.path;
    EXPECT_EQ(volume->CheckDir(""), kNotReady) << c.path;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(why.find(c.path), std::string::npos) << why;  // the host names the path itself
    const VolumeSpace space = volume->Space();
    EXPECT_EQ(space.free, -1);
    EXPECT_EQ(space.total, -1);
  }
}

// A disk of 8 MiB: partition 1 (from 1 MiB) holds no file system, 2 (from
// 2 MiB) and 3 (from 4 MiB) are FAT12 volumes of 200 KiB, built in memory,
// labelled PARTTWO and PARTTHRE; PARTTHRE holds a directory THREE.
class PartitionedDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = scratch_.Path("disk.img");
    std::vector<uint8_t> disk(8 << 20, 0);
    const std::array<std::array<uint32_t, 3>, 3> parts = {
        {{0x83, 2048, 2048}, {0x01, 4096, 4096}, {0x06, 8192, 4096}}};
    for (size_t k = 0; k < parts.size(); ++k) {
      const size_t e = 446 + 16 * k;
      disk[e + 4] = static_cast<uint8_t>(parts[k][0]);
      fattest::PutLe32(disk, e + 8, parts[k][1]);
      fattest::PutLe32(disk, e + 12, parts[k][2]);
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    for (const bool third : {false, true}) {
      testing::FatBuilder fat(fattest::kTreeLayout);
      fat.Label(third ? "PARTTHRE" : "PARTTWO");
      if (third) fat.Dir("", "THREE");
      std::copy(fat.bytes().begin(), fat.bytes().end(),
                disk.begin() + static_cast<std::ptrdiff_t>(parts[third ? 2 : 1][1]) * 512);
    }
    fattest::WriteBytes(disk_, disk);
  }
  fattest::ScratchDir scratch_;
  std::string disk_;
};

TEST_F(PartitionedDiskTest, TheFirstFatPartitionOrTheChosenOneIsTheVolume) {
  struct Case {
    int partition;
    const char* first_entry;
  };
  for (const Case c : {Case{0, "PARTTWO 08"}, Case{2, "PARTTWO 08"}, Case{3, "PARTTHRE 08"}}) {
    std::string why;
    auto volume = OpenImageVolume(disk_, PartitionChoice::Number(c.partition), &why);
    ASSERT_EQ(volume->Ready(), kOk) << why;
    EXPECT_EQ(List(*volume, "")[0].substr(0, std::string(c.first_entry).size()), c.first_entry);
    EXPECT_EQ(volume->CheckDir("\\THREE"), c.partition == 3 ? kOk : kPathNotFound);
    EXPECT_LE(volume->Space().total, 2 << 20);
  }
}

TEST_F(PartitionedDiskTest, AnEmptyOrMissingPartitionIsNotReady) {
  struct Case {
    int partition;
    const char* why;
  };
  for (const Case c : {Case{1, "partition 1: no FAT file system"}, Case{4, "partition 4 is empty"},
                       Case{5, "partition 5 is not in the partition table"}}) {
    std::string why;
    EXPECT_EQ(OpenImageVolume(disk_, PartitionChoice::Number(c.partition), &why)->Ready(), kNotReady)
        << c.partition;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  std::string why;
  fattest::WriteBytes(scratch_.Path("bare.img"), std::vector<uint8_t>(1 << 20, 0));
  EXPECT_EQ(OpenImageVolume(scratch_.Path("bare.img"), PartitionChoice::Number(1), &why)->Ready(), kNotReady);
  EXPECT_NE(why.find("no partition table"), std::string::npos) << why;
}

TEST_F(PartitionedDiskTest, AFileSystemLargerThanItsPartitionIsReadOnlyWithinIt) {
  // Partition 2 shrunk to 64 KiB: its FATs and root still fit, its data does not.
  std::vector<uint8_t> disk = fattest::ReadBytes(disk_);
  fattest::PutLe32(disk, 446 + 16 + 12, 128);
  fattest::WriteBytes(disk_, disk);
  std::string why;
  auto volume = OpenImageVolume(disk_, PartitionChoice::Number(2), &why);
  ASSERT_EQ(volume->Ready(), kOk) << why;
  EXPECT_EQ(List(*volume, "")[0].substr(0, 10), "PARTTWO 08");
}

}  // namespace
}  // namespace norvask
