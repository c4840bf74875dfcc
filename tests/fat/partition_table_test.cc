// Partition tables built in memory, whole and damaged, and the same tables
// made by sgdisk and sfdisk to check the builder against.
#include "platform/partitions/partition_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat_image.h"
#include "support/disk_builder.h"

namespace norvask {
namespace {

// "number:start-sector+sectors" for each partition, and the damage if any.
std::string Describe(const std::vector<uint8_t>& disk) {
  MemoryBlockReader reader(disk);
  const PartitionTable table = ReadPartitionTable(reader);
  std::string out = table.scheme == PartitionScheme::kGpt   ? "gpt"
                    : table.scheme == PartitionScheme::kMbr ? "mbr"
                                                            : "none";
  for (const Partition& p : table.partitions) {
    out += " " + std::to_string(p.number) + (p.logical ? "L:" : ":") + std::to_string(p.start / 512) + "+" +
           std::to_string(p.length / 512);
  }
  if (!table.damage.empty()) out += " / " + table.damage;
  return out;
}

// The GPT disk of 8 MiB the tests share: entry 1 an EFI system partition,
// entry 3 basic data, 1 MiB each (as sgdisk -n 1:2048:+1M -t 1:ef00
// -n 3:4096:+1M -t 3:0700 makes it).
std::vector<uint8_t> GptDisk() {
  testing::DiskBuilder disk(16384);
  disk.Gpt(1, testing::kGptEfiSystem, 2048, 2048);
  disk.Gpt(3, testing::kGptBasicData, 4096, 2048);
  return disk.Build();
}

// An MBR disk of 8 MiB: a primary partition, then an extended one holding
// two logical drives, the second extended boot record at sector 8192 (as
// sfdisk lays down start=2048,size=2048,type=6 start=4096,size=8192,type=5
// start=6144,size=1024,type=1 start=10240,size=1024,type=e).
std::vector<uint8_t> LogicalDisk() {
  testing::DiskBuilder disk(16384);
  disk.Primary(1, 0x06, 2048, 2048);
  disk.Extended(2, 4096, 8192);
  disk.Logical(4096, 0x01, 6144, 1024);
  disk.Logical(8192, 0x0E, 10240, 1024);
  return disk.Build();
}

TEST(PartitionTableTest, GptEntriesCountFromOneAndTheProtectiveEntryIsNoPartition) {
  const auto gpt = GptDisk();
  EXPECT_EQ(Describe(gpt), "gpt 1:2048+2048 3:4096+2048");
  // A damaged primary header: the backup at the end of the disk is read.
  auto damaged = gpt;
  damaged[512 + 20] ^= 1;
  EXPECT_EQ(Describe(damaged), "gpt 1:2048+2048 3:4096+2048 / the GPT is damaged; its backup was read");
  // A damaged entry array behind both headers: nothing is taken.
  damaged = gpt;
  damaged[2 * 512 + 32] ^= 1;
  damaged[damaged.size() - 33 * 512 + 32] ^= 1;
  EXPECT_EQ(Describe(damaged), "gpt / the GPT and its backup are damaged");
}

TEST(PartitionTableTest, LogicalDrivesFollowThePrimaries) {
  EXPECT_EQ(Describe(LogicalDisk()), "mbr 1:2048+2048 5L:6144+1024 6L:10240+1024");
}

TEST(PartitionTableTest, ABrokenChainKeepsTheDrivesBeforeIt) {
  // The first extended boot record is at sector 4096; the second, at 8192,
  // is linked from its second entry and holds drive 6 at 2048 sectors past it.
  const size_t link = 4096 * 512 + 446 + 16 + 8;
  const size_t drive6 = 8192 * 512 + 446 + 8;
  const std::string kept = "mbr 1:2048+2048 5L:6144+1024 / ";
  const std::string chain =
      "the chain of extended boot records loops, overlaps a drive or leaves its extended partition";
  const struct {
    size_t at;
    uint32_t value;
    std::string want;
  } cases[] = {
      {link, 0, kept + chain},     // back to the first record
      {link, 2100, kept + chain},  // into drive 5
      {link, 9000, kept + chain},  // past the end of the extended partition
      {link, 1000, kept + "no extended boot record at sector 5096"},
      {drive6, 0, kept + "logical drive 6 overlaps another or leaves its extended partition"},
      {drive6, 3500, kept + "logical drive 6 overlaps another or leaves its extended partition"},
  };
  for (const auto& c : cases) {
    auto disk = LogicalDisk();
    fattest::PutLe32(disk, c.at, c.value);
    EXPECT_EQ(Describe(disk), c.want) << c.at << " " << c.value;
  }
}

// The builder against the partitioning tools: the disks sgdisk and sfdisk
// make of the same layout read as the built ones, damage and all.
TEST(PartitionTableTest, DisksMadeBySgdiskAndSfdiskReadAsTheBuiltOnes) {
  if (!fattest::PartitionToolsPresent()) GTEST_SKIP() << "gdisk and fdisk are not installed";
  fattest::ScratchDir scratch;
  const std::string path = scratch.Path("disk.img");
  auto make = [&](const std::string& tool_command) {
    EXPECT_TRUE(fattest::Sh("rm -f '" + path + "' && truncate -s 8M '" + path + "' && " + tool_command +
                            " '" + path + "'"));
    return fattest::ReadBytes(path);
  };
  const auto gpt = make("sgdisk -n 1:2048:+1M -t 1:ef00 -n 3:4096:+1M -t 3:0700");
  const auto logical = make(
      "printf 'label: dos\\nunit: sectors\\nstart=2048,size=2048,type=6\\n"
      "start=4096,size=8192,type=5\\nstart=6144,size=1024,type=1\\nstart=10240,size=1024,type=e\\n' | "
      "sfdisk --no-reread --no-tell-kernel");
  EXPECT_EQ(Describe(gpt), Describe(GptDisk()));
  EXPECT_EQ(Describe(logical), Describe(LogicalDisk()));
  for (const size_t at : {size_t{512 + 20}, size_t{2 * 512 + 32}}) {
    auto theirs = gpt;
    auto ours = GptDisk();
    theirs[at] ^= 1;
    ours[at] ^= 1;
    EXPECT_EQ(Describe(theirs), Describe(ours)) << at;
  }
  // The chain of extended boot records is where the builder puts it.
  for (const size_t at : {size_t{4096 * 512 + 446 + 16 + 8}, size_t{8192 * 512 + 446 + 8}}) {
    EXPECT_EQ(fattest::GetLe16(logical, at), fattest::GetLe16(LogicalDisk(), at)) << at;
  }
}

TEST(PartitionTable, NoTableNoPartitions) {
  EXPECT_EQ(Describe(std::vector<uint8_t>(4096, 0)), "none");
  EXPECT_EQ(Describe({}), "none");
}

}  // namespace
}  // namespace norvask
