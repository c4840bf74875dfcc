// Partition tables made by sgdisk and sfdisk, whole and damaged.
#include "platform/partitions/partition_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat_image.h"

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

std::string SbinTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    if (fattest::Sh(std::string("test -x ") + dir + name)) return dir + name;
  }
  return "";
}

class PartitionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sgdisk_ = SbinTool("sgdisk");
    sfdisk_ = SbinTool("sfdisk");
    if (sgdisk_.empty() || sfdisk_.empty()) GTEST_SKIP() << "gdisk and fdisk are not installed";
  }
  std::vector<uint8_t> Make(const std::string& tool_command) {
    const std::string path = scratch_.Path("disk.img");
    EXPECT_TRUE(fattest::Sh("rm -f '" + path + "' && truncate -s 8M '" + path + "' && " + tool_command +
                            " '" + path + "' >/dev/null 2>&1"));
    return fattest::ReadBytes(path);
  }
  std::vector<uint8_t> Logical() {
    return Make(
        "printf 'label: dos\\nunit: sectors\\nstart=2048,size=2048,type=6\\n"
        "start=4096,size=8192,type=5\\nstart=6144,size=1024,type=1\\nstart=10240,size=1024,type=e\\n' | " +
        sfdisk_ + " --no-reread --no-tell-kernel");
  }
  fattest::ScratchDir scratch_;
  std::string sgdisk_, sfdisk_;
};

TEST_F(PartitionTableTest, GptEntriesCountFromOneAndTheProtectiveEntryIsNoPartition) {
  const auto gpt = Make(sgdisk_ + " -n 1:2048:+1M -t 1:ef00 -n 3:4096:+1M -t 3:0700");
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

TEST_F(PartitionTableTest, LogicalDrivesFollowThePrimaries) {
  EXPECT_EQ(Describe(Logical()), "mbr 1:2048+2048 5L:6144+1024 6L:10240+1024");
}

TEST_F(PartitionTableTest, ABrokenChainKeepsTheDrivesBeforeIt) {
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
    auto disk = Logical();
    fattest::PutLe32(disk, c.at, c.value);
    EXPECT_EQ(Describe(disk), c.want) << c.at << " " << c.value;
  }
}

TEST(PartitionTable, NoTableNoPartitions) {
  EXPECT_EQ(Describe(std::vector<uint8_t>(4096, 0)), "none");
  EXPECT_EQ(Describe({}), "none");
}

}  // namespace
}  // namespace norvask
