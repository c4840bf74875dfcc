// Crafted damage: the test tree on a small FAT12 and a small FAT32 volume,
// built and patched byte by byte in memory, read through the Volume interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fat_image.h"
#include "platform/drives/drive_open.h"
#include "platform/fat/fat_geometry.h"
#include "platform/media/block_reader.h"
#include "support/dos_status_print.h"

namespace norvask {
namespace {

using fattest::FindEntry;
using fattest::GetLe16;
using fattest::List;
using fattest::PutLe16;
using fattest::Walk;

// A patched copy of an image, with its volume.
struct Patched {
  std::vector<uint8_t> bytes;
  // Read once from the undamaged image and not refreshed by a patch, so offsets computed from it
  // still point into the original layout.
  FatGeometry g;

  std::unique_ptr<Volume> Open(std::string* why = nullptr) const {
    return OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes), PartitionChoice::Number(0), why);
  }
  size_t Entry(std::string_view field) const {
    const size_t at = FindEntry(bytes, field);
    EXPECT_NE(at, SIZE_MAX) << field;
    return at;
  }
  // Offset 26 holds the low 16 bits of the first cluster, the whole number on FAT12; the FAT32
  // tests also write the high half at offset 20.
  uint32_t ClusterOf(std::string_view field) const { return GetLe16(bytes, Entry(field) + 26); }
  size_t ClusterBytes(uint32_t c) const { return static_cast<size_t>(g.ClusterOffset(c)); }
  // FAT12 entries of the first FAT.
  uint32_t Fat(uint32_t c) const {
    // Two 12-bit entries share three bytes, so entry c starts at byte c * 1.5, rounded down: entry
    // 4 is the low 12 bits of the word at byte 6, entry 5 the high 12 bits of the word at byte 7.
    const uint32_t pair = GetLe16(bytes, static_cast<size_t>(g.fat_offset) + c + c / 2);
    return (c & 1) != 0 ? pair >> 4 : pair & 0xFFF;
  }
  void SetFat(uint32_t c, uint32_t v) {
    const size_t at = static_cast<size_t>(g.fat_offset) + c + c / 2;
    const uint32_t pair = GetLe16(bytes, at);
    // The four bits that belong to the neighbouring entry are kept. The value must fit in 12 bits,
    // or for an even cluster it would spill into them.
    PutLe16(bytes, at, (c & 1) != 0 ? (pair & 0x000F) | (v << 4) : (pair & 0xF000) | v);
  }
};

// The test tree with MANY added: 40 files after "." and "..", in three
// clusters that are not contiguous.
class FatDamageTest : public ::testing::Test {
 protected:
  // Each one-byte file takes a cluster while MANY grows, which scatters its chain. At 16 entries
  // of 32 bytes to a 512-byte cluster, the 42 entries fill two clusters and 10 slots of a third.
  void SetUp() override {
    testing::FatBuilder b = fattest::TreeBuilder();
    b.Dir("", "MANY");
    for (int i = 10; i < 50; ++i) b.File("\\MANY", "F" + std::to_string(i), 1);
    p_.bytes = b.bytes();
    MemoryBlockReader reader(p_.bytes);
    std::string why;
    ASSERT_TRUE(ReadFatGeometry(reader, &p_.g, &why)) << why;
  }

  Patched p_;
};

TEST_F(FatDamageTest, DamagedStampsAndOddAttributesPassThroughAsStored) {
  const size_t readme = p_.Entry("README  TXT");
  // Year 10 counts from 1980, which makes the date word 0x15A0; the time below has hour 31, minute
  // 63 and 62 seconds, all bits set, 0xFFFF. Together they are the 15a0ffff expected from the
  // listing.
  PutLe16(p_.bytes, readme + 24, (10 << 9) | (13 << 5) | 0);  // month 13, day 0
  PutLe16(p_.bytes, readme + 22, (31 << 11) | (63 << 5) | 31);
  fattest::PutLe32(p_.bytes, readme + 28, 0xFFFFFFF0);
  const size_t dot = p_.ClusterBytes(p_.ClusterOf("DOCS       "));
  p_.bytes[dot + 11] = 0x11;  // a "." that is read-only
  auto volume = p_.Open();
  EXPECT_EQ(List(*volume, "")[1], "README.TXT 20 4294967280 15a0ffff");
  EXPECT_EQ(List(*volume, "\\DOCS")[0].substr(0, 5), ". 11 ");
}

TEST_F(FatDamageTest, NamesWithForbiddenBytesStillLeadBackToTheirDirectory) {
  // Each byte that a DOS name may not hold is shown as an underscore, so this 8+3 field is listed
  // as D_S_._, and that spelling, in either case, has to find the directory again.
  std::memcpy(p_.bytes.data() + p_.Entry("DOCS       "), "D\x07S:    \x01  ", 11);
  std::memcpy(p_.bytes.data() + p_.Entry("OLD        "), "o|d        ", 11);
  auto volume = p_.Open();
  const std::vector<std::string> walk = Walk(*volume);
  EXPECT_NE(std::find(walk.begin(), walk.end(), "\\D_S_._ 10 0"), walk.end());
  EXPECT_NE(std::find(walk.begin(), walk.end(), "\\D_S_._\\o_d\\DEEP.DAT 20 70000"), walk.end());
  EXPECT_EQ(volume->CheckDir("\\d_s_._\\O_D"), kOk);
}

TEST_F(FatDamageTest, DeletedEntriesArePassedOverAndAZeroByteEndsTheDirectory) {
  p_.bytes[p_.Entry("README  TXT")] = 0xE5;
  // HIDDEN.SYS and whatever follows it, such as SECRET and MANY, vanish together. The label, NOEXT
  // and DOCS are the three entries left.
  p_.bytes[p_.Entry("HIDDEN  SYS")] = 0x00;
  auto volume = p_.Open();
  const std::vector<std::string> root = List(*volume, "");
  ASSERT_EQ(root.size(), 3U);
  EXPECT_EQ(root[1].substr(0, 6), "NOEXT ");
  EXPECT_EQ(root[2].substr(0, 5), "DOCS ");
}

// Subdirectory entries that lead back to the root, to their own directory or
// to an ancestor are rows of the volume contract table; here a file's entry
// is patched into one, on a real image, and keeps its size.
TEST_F(FatDamageTest, SubdirectoriesThatLeadBackAreListedAsSystemAndNeverEntered) {
  const uint32_t docs = p_.ClusterOf("DOCS       ");
  const uint32_t old = p_.ClusterOf("OLD        ");
  // The line count of the undamaged tree is the ceiling for the patched walks: a walk that went
  // round would add lines.
  const size_t whole = Walk(*p_.Open()).size();
  struct Case {
    const char* field;  // the entry made to point back
    uint32_t cluster;
    const char* listed_in;
    const char* line;
  };
  const Case cases[] = {
      {"DEEP    DAT", docs, "\\DOCS\\OLD", "DEEP.DAT 34 70000"},  // an ancestor
      {"DEEP    DAT", old, "\\DOCS\\OLD", "DEEP.DAT 34 70000"},   // itself
  };
  for (const Case& c : cases) {
    Patched q = p_;
    const size_t at = q.Entry(c.field);
    // Archive 0x20 and directory 0x10 give 0x30; the system bit 0x04 that marks a directory not to
    // be entered makes it the 34 expected.
    q.bytes[at + 11] |= 0x10;
    PutLe16(q.bytes, at + 26, c.cluster);
    auto volume = q.Open();
    const std::vector<std::string> walk = Walk(*volume);  // ends, and never lists a directory twice
    const std::string line = std::string(c.listed_in) + "\\" + c.line;
    EXPECT_NE(std::find(walk.begin(), walk.end(), line), walk.end()) << line;
    EXPECT_LE(walk.size(), whole) << line;
  }
}

TEST_F(FatDamageTest, CrossLinkedDirectoriesAreListedButEachEnteredOnce) {
  const uint32_t docs = p_.ClusterOf("DOCS       ");
  const uint32_t secret = p_.ClusterOf("SECRET     ");
  const size_t old_dir = p_.ClusterBytes(p_.ClusterOf("OLD        "));
  struct Case {
    const char* what;
    int parent;         // DOCS\OLD's "..": 0 as made, 1 naming the root, 2 deleted
    const char* field;  // the entry made a plain directory
    uint32_t cluster;   // leading there
    const char* present;
    const char* absent;
  };
  // SECRET itself is hidden and so not entered by the walk, which leaves DEEP.DAT as the only way
  // to KEY.TXT. Whether that way is taken depends on the ".." of DOCS\OLD being sound. The empty
  // absent string matches nothing, as no line of a walk is empty.
  const Case cases[] = {
      {"a second entry for one directory", 0, "SECRET     ", docs, "\\SECRET 14 0", "\\SECRET\\OLD 10 0"},
      {"a sound parent", 0, "DEEP    DAT", secret, "\\DOCS\\OLD\\DEEP.DAT\\KEY.TXT 20 2", ""},
      {"a stray parent", 1, "DEEP    DAT", secret, "\\DOCS\\OLD\\DEEP.DAT 14 70000",
       "\\DOCS\\OLD\\DEEP.DAT\\KEY.TXT 20 2"},
      {"no parent entry", 2, "DEEP    DAT", secret, "\\DOCS\\OLD\\DEEP.DAT 14 70000",
       "\\DOCS\\OLD\\DEEP.DAT\\KEY.TXT 20 2"},
  };
  for (const Case& c : cases) {
    Patched q = p_;
    // The second slot of a directory is its ".."; cluster 0 there names the root, although OLD
    // lies in DOCS.
    if (c.parent == 1) PutLe16(q.bytes, old_dir + 32 + 26, 0);
    if (c.parent == 2) q.bytes[old_dir + 32] = 0xE5;
    const size_t at = q.Entry(c.field);
    // Assigned rather than added, so SECRET loses its hidden bit and would be entered but for the
    // shared cluster.
    q.bytes[at + 11] = 0x10;
    PutLe16(q.bytes, at + 26, c.cluster);
    auto volume = q.Open();
    const std::vector<std::string> walk = Walk(*volume);
    EXPECT_NE(std::find(walk.begin(), walk.end(), c.present), walk.end()) << c.what;
    EXPECT_EQ(std::find(walk.begin(), walk.end(), c.absent), walk.end()) << c.what;
  }
}

// Entries in two directories that lead to one directory: it is entered
// through the one found first only, the other listed with the system bit.
TEST_F(FatDamageTest, ADirectoryThatTwoDirectoriesLeadToIsEnteredOnce) {
  const uint32_t secret = p_.ClusterOf("SECRET     ");
  for (const char* field : {"NOTE    TXT", "DEEP    DAT"}) {
    const size_t at = p_.Entry(field);
    p_.bytes[at + 11] = 0x10;
    PutLe16(p_.bytes, at + 26, secret);
  }
  auto volume = p_.Open();
  const std::vector<std::string> walk = Walk(*volume);
  EXPECT_EQ(std::count_if(walk.begin(), walk.end(),
                          [](const std::string& line) { return line.find("KEY.TXT") != std::string::npos; }),
            1);
  // NOTE.TXT stands after OLD in DOCS and still comes first: DOCS is read to its end before the
  // walk goes down into OLD and meets DEEP.DAT.
  EXPECT_NE(std::find(walk.begin(), walk.end(), "\\DOCS\\NOTE.TXT\\KEY.TXT 20 2"), walk.end());
  EXPECT_NE(std::find(walk.begin(), walk.end(), "\\DOCS\\OLD\\DEEP.DAT 14 70000"), walk.end());
}

TEST_F(FatDamageTest, ChainsThatLoopOrLeaveTheVolumeEndTheListingAtTheLastGoodEntry) {
  const uint32_t first = p_.ClusterOf("MANY       ");
  const uint32_t second = p_.Fat(first);
  const uint32_t third = p_.Fat(second);
  // Were the second cluster next to the first, a reader that ignores the FAT could get past it
  // unnoticed. An end mark, 0xFF8 or above, on the third shows that the chain stops there.
  ASSERT_TRUE(second != first + 1 && p_.Fat(third) >= 0xFF8) << "MANY should take three scattered clusters";
  struct Case {
    const char* what;
    uint32_t cluster, value;  // FAT entry patched
    size_t entries;
  };
  // Counts follow from 16 entries to a cluster: a break after the first leaves 16, a second
  // cluster linked to itself 32, and a third linked back to the first all 42, with nothing listed
  // twice. Cluster 0 means no patch.
  const Case cases[] = {
      {"as made", 0, 0, 42},
      {"back to the first", third, first, 42},
      {"onto itself", second, second, 32},
      {"free in a chain", first, 0, 16},
      {"reserved number", first, 1, 16},
      {"past the last cluster", first, p_.g.MaxCluster() + 1, 16},
      {"bad cluster mark", first, 0xFF7, 16},
  };
  for (const Case& c : cases) {
    Patched q = p_;
    if (c.cluster != 0) q.SetFat(c.cluster, c.value);
    auto volume = q.Open();
    EXPECT_EQ(List(*volume, "\\MANY").size(), c.entries) << c.what;
    VolumeEntry e;
    EXPECT_EQ(volume->NextEntry(&e), kNoMoreFiles) << c.what;
  }
}

TEST_F(FatDamageTest, ADirectoryOutsideTheVolumeCanBeEnteredAndIsEmpty) {
  // Data clusters start at 2, so 1 lies below them and the other values above the last. Cluster 0
  // would not do here, as it names the root.
  for (const uint32_t cluster : {1U, p_.g.MaxCluster() + 1, 0xFFFU, 0xFFFFU}) {
    Patched q = p_;
    PutLe16(q.bytes, q.Entry("MANY       ") + 26, cluster);
    auto volume = q.Open();
    EXPECT_EQ(volume->CheckDir("\\MANY"), kOk) << cluster;
    // List gives a line with "!" when the directory cannot be opened, so an empty result also
    // shows that OpenDir succeeded.
    EXPECT_TRUE(List(*volume, "\\MANY").empty()) << cluster;
  }
}

TEST_F(FatDamageTest, ADamagedBootSectorMakesTheDriveNotReadyAndSaysWhy) {
  const auto data_sector = static_cast<uint32_t>(p_.g.data_offset / p_.g.bytes_per_sector);
  struct Case {
    size_t at;
    int width;
    uint32_t value;
    const char* why;
  };
  // Each row breaks one boot sector field of a sound image. One FAT sector has room for 341
  // entries of 12 bits, too few for this volume, and 0xF000 sectors are far more than its two FAT
  // sectors can map.
  const Case cases[] = {
      {11, 2, 0, "bytes per sector"},
      {11, 2, 513, "bytes per sector"},
      {11, 2, 8192, "bytes per sector"},
      {13, 1, 0, "sectors per cluster"},
      {13, 1, 3, "sectors per cluster"},
      {14, 2, 0, "reserved"},
      {16, 1, 0, "no FAT"},
      {21, 1, 0x12, "media"},
      {17, 2, 0, "root directory entries"},
      {19, 2, 0, "total sector count"},
      {19, 2, data_sector, "no room for data"},  // a volume that ends where its data would start
      {22, 2, 1, "FAT is too small"},
      {19, 2, 0xF000, "FAT is too small"},
      {14, 2, 0xFFFF, "no room for data"},
  };
  for (const Case& c : cases) {
    Patched q = p_;
    if (c.width == 1) q.bytes[c.at] = static_cast<uint8_t>(c.value);
    if (c.width == 2) PutLe16(q.bytes, c.at, c.value);
    std::string why;
    // A volume comes back even for a refused image; the refusal shows in its Ready status and in
    // why.
    auto volume = q.Open(&why);
    EXPECT_EQ(volume->Ready(), kNotReady) << c.why;
    EXPECT_EQ(volume->CheckDir(""), kNotReady) << c.why;
    EXPECT_EQ(volume->OpenDir(""), kNotReady) << c.why;
    VolumeEntry e;
    EXPECT_EQ(volume->NextEntry(&e), kNoMoreFiles);
    EXPECT_EQ(volume->Space().total, -1);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

TEST_F(FatDamageTest, AnImageCutShortIsReadUpToItsEnd) {
  Patched q = p_;
  const uint32_t old = q.ClusterOf("OLD        ");
  // DOCS was laid down before OLD, so its own cluster survives the cut and still lists ".", "..",
  // OLD and NOTE.TXT.
  q.bytes.resize(q.ClusterBytes(old));  // DOCS\OLD and what follows are gone
  auto volume = q.Open();
  ASSERT_EQ(volume->Ready(), kOk);
  EXPECT_EQ(List(*volume, "\\DOCS").size(), 4U);
  EXPECT_TRUE(List(*volume, "\\DOCS\\OLD").empty());
  EXPECT_EQ(volume->Space().total, static_cast<int64_t>(q.g.cluster_count) * q.g.cluster_bytes);
  // One byte short of the data area, the fixed root directory is incomplete, and the volume is
  // refused.
  q.bytes.resize(static_cast<size_t>(q.g.data_offset) - 1);
  std::string why;
  EXPECT_EQ(q.Open(&why)->Ready(), kNotReady);
  EXPECT_NE(why.find("truncated"), std::string::npos) << why;
}

// The test tree on a FAT32 volume.
class Fat32DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.bytes = fattest::TreeBuilder({32, 400, 1, 0}).bytes();
    MemoryBlockReader reader(p_.bytes);
    std::string why;
    ASSERT_TRUE(ReadFatGeometry(reader, &p_.g, &why)) << why;
    ASSERT_EQ(p_.g.type, FatType::kFat32);
  }
  Patched p_;
};

// mkfs.fat makes a FAT32 volume of few clusters when asked (-F 32 -s 1 of
// 2048 KiB): its zero 16-bit FAT size, not the cluster count, makes it FAT32.
TEST(SmallFat32Test, AZeroSixteenBitFatSizeMeansFat32WhateverTheClusterCount) {
  fattest::ScratchDir scratch;
  testing::FatBuilder fat({32, 4096, 1, 0, 32});
  fat.Label("WORKDISK");
  const std::string img = fat.WriteTo(scratch.Path("small32.img"));
  std::string why;
  auto file = FileBlockReader::Open(img, &why);
  FatGeometry g;
  ASSERT_TRUE(ReadFatGeometry(*file, &g, &why)) << why;
  EXPECT_EQ(g.type, FatType::kFat32);
  // By cluster count alone, fewer than 4085 would mean FAT12.
  EXPECT_LT(g.cluster_count, 4085U);
  auto volume = OpenImageVolume(img, PartitionChoice::Number(0), &why);
  const std::vector<std::string> root = List(*volume, "");
  ASSERT_EQ(root.size(), 1U);
  EXPECT_EQ(root[0].substr(0, 14), "WORKDISK 08 0 ");
}

TEST_F(Fat32DamageTest, AnEntryHoldingTheRootClusterLeadsBackToTheRoot) {
  const size_t at = p_.Entry("OLD        ");
  // FAT32 splits the first cluster: high half at offset 20, low half at 26. An entry normally
  // names the root as 0, so its real cluster number has to be recognised as well.
  PutLe16(p_.bytes, at + 20, p_.g.root_cluster >> 16);
  PutLe16(p_.bytes, at + 26, p_.g.root_cluster & 0xFFFF);
  auto volume = p_.Open();
  const std::vector<std::string> walk = Walk(*volume);
  EXPECT_NE(std::find(walk.begin(), walk.end(), "\\DOCS\\OLD 14 0"), walk.end());
}

TEST_F(Fat32DamageTest, ADirectoryOutsideTheVolumeCanBeEnteredAndIsEmpty) {
  // 0x0FFFFFF8 is an end-of-chain mark, and 0xFFFFFFFF has even the four reserved top bits set.
  // None of these leads back to a known directory, so OLD keeps its plain attribute 10.
  for (const uint32_t cluster : {1U, p_.g.MaxCluster() + 1, 0x0FFFFFF8U, 0xFFFFFFFFU}) {
    Patched q = p_;
    const size_t at = q.Entry("OLD        ");
    PutLe16(q.bytes, at + 20, cluster >> 16);
    PutLe16(q.bytes, at + 26, cluster & 0xFFFF);
    auto volume = q.Open();
    const std::vector<std::string> walk = Walk(*volume);
    EXPECT_NE(std::find(walk.begin(), walk.end(), "\\DOCS\\OLD 10 0"), walk.end()) << cluster;
    EXPECT_EQ(volume->CheckDir("\\DOCS\\OLD"), kOk) << cluster;
    EXPECT_TRUE(List(*volume, "\\DOCS\\OLD").empty()) << cluster;
  }
}

TEST_F(Fat32DamageTest, ARootClusterOutsideTheVolumeIsRefused) {
  for (const uint32_t root : {0U, 1U, p_.g.MaxCluster() + 1, 0x0FFFFFFFU}) {
    Patched q = p_;
    // Offset 44 of a FAT32 boot sector holds the root's first cluster. Unlike a subdirectory
    // outside the volume, which is merely empty, a root there makes the whole volume not ready.
    fattest::PutLe32(q.bytes, 44, root);
    std::string why;
    EXPECT_EQ(q.Open(&why)->Ready(), kNotReady) << root;
    EXPECT_NE(why.find("root directory cluster"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace norvask
