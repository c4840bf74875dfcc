// What a drive mapping may point at: files that hold no FAT volume, things
// that are not files, and partitioned disks built in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <functional>

#include "fat_image.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "support/disk_builder.h"
#include "support/dos_status_print.h"
#include "support/iso_builder.h"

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
    testing::DiskBuilder disk(16384);
    disk.Primary(1, 0x83, 2048, 2048);
    disk.Primary(2, 0x01, 4096, 4096);
    disk.Primary(3, 0x06, 8192, 4096);
    for (const bool third : {false, true}) {
      testing::FatBuilder fat(fattest::kTreeLayout);
      fat.Label(third ? "PARTTHRE" : "PARTTWO");
      if (third) fat.Dir("", "THREE");
      disk.Put(third ? 8192 : 4096, fat.bytes());
    }
    fattest::WriteBytes(disk_, disk.Build());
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

// Wherever a table puts the volume, the opener finds it: the first that
// holds one without --partition, the one chosen with it. A hybrid disc is a
// CD first and its partitions when one is chosen.
TEST(VolumeOnADiskTest, AVolumeIsFoundWhereverTheTableHoldsIt) {
  const std::vector<uint8_t> fat = [] {
    testing::FatBuilder b(fattest::kTreeLayout);
    b.Label("INSIDE");
    return b.bytes();
  }();
  const std::vector<uint8_t> disc = [] {
    testing::IsoBuilder b("DISC");
    b.File("", "README.TXT;1", 10);
    return b.Build();
  }();
  struct Case {
    const char* what;
    std::function<void(testing::DiskBuilder&)> lay;
    int partition;      // 0: automatic
    const char* label;  // the first entry of the root
  };
  const Case cases[] = {
      {"a logical drive",
       [&](testing::DiskBuilder& d) {
         d.Primary(1, 0x83, 2048, 2048);
         d.Extended(2, 4096, 8192);
         d.Logical(4096, 0x83, 6144, 1024);
         d.Logical(8192, 0x01, 10240, 1024);
         d.Put(10240, fat);
       },
       0, "INSIDE 08"},
      {"a logical drive chosen", nullptr, 6, "INSIDE 08"},
      {"a GPT entry",
       [&](testing::DiskBuilder& d) {
         d.Gpt(1, testing::kGptEfiSystem, 2048, 2048);
         d.Gpt(3, testing::kGptBasicData, 4096, 2048);
         d.Put(4096, fat);
       },
       0, "INSIDE 08"},
      {"a GPT entry chosen", nullptr, 3, "INSIDE 08"},
      {"a disc in a partition",
       [&](testing::DiskBuilder& d) {
         d.Primary(1, 0x96, 2048, 2048);
         d.Put(2048, disc);
       },
       0, "DISC 08"},
      {"a hybrid disc",
       [&](testing::DiskBuilder& d) {
         d.Put(0, disc);
         d.Primary(2, 0xEF, 4096, 2048);
         d.Put(4096, fat);
       },
       0, "DISC 08"},
      {"a hybrid disc's partition chosen", nullptr, 2, "INSIDE 08"},
  };
  std::vector<uint8_t> bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lay != nullptr) {
      testing::DiskBuilder disk(16384);
      c.lay(disk);
      bytes = disk.Build();
    }
    std::string why;
    auto volume = OpenVolumeOn(
        std::make_shared<MemoryBlockReader>(bytes),
        c.partition == 0 ? PartitionChoice::Automatic() : PartitionChoice::Number(c.partition), &why);
    ASSERT_EQ(volume->Ready(), kOk) << why;
    const std::vector<std::string> root = List(*volume, "");
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root[0].substr(0, std::string(c.label).size()), c.label);
  }
}

}  // namespace
}  // namespace norvask
