// ISO 9660 discs built in memory, read through the Volume interface: names,
// attributes, sizes, stamps, the label and the space, as a DOS CD-ROM drive
// showed them; and the same discs made by xorriso, listed alike.
#include <gtest/gtest.h>

#include <memory>

#include "iso_image.h"
#include "platform/drives/drive_open.h"
#include "platform/iso/iso_directory.h"
#include "platform/media/block_reader.h"
#include "support/dos_status_print.h"

namespace norvask {
namespace {

using fattest::FatStamp;
using fattest::List;
using fattest::Walk;

constexpr uint32_t kStamp = (((1995 - 1980) << 9 | 6 << 5 | 15) << 16) | (14 << 11 | 30 << 5 | 4);

class IsoVolumeTest : public ::testing::Test {
 protected:
  static std::unique_ptr<Volume> Open(const std::vector<uint8_t>& bytes, std::string* why = nullptr) {
    return OpenVolumeOn(std::make_shared<MemoryBlockReader>(bytes), PartitionChoice::Automatic(), why);
  }

  const std::vector<uint8_t> level1_ = isotest::TreeDisc(1, "SHAREWARE95");
  const std::vector<uint8_t> level3_ = isotest::TreeDisc(3, "A long volume name");
  // Level 3 with Joliet and Rock Ridge.
  const std::vector<uint8_t> extended_ = isotest::TreeDisc(3, "A long volume name", true);
};

TEST_F(IsoVolumeTest, ALevelOneDiscIsListedWholeInDiscOrder) {
  auto volume = Open(level1_);
  ASSERT_EQ(volume->Ready(), kOk);
  const std::vector<std::string> want = {
      // DOS found a CD's label in its root as on a FAT disk, the disc in
      // its recorded order (xorriso sorts names), and no "." in the root.
      "\\SHAREWARE95 08 0",
      "\\D1 10 0",
      "\\DOCS 10 0",
      "\\LONG_FIL.TXT 21 2",  // a CD cannot be written: DOS showed its files read-only
      "\\NOEXT 21 0",         // "NOEXT.;1": DOS names had neither a version nor a lone dot
      "\\PARTA.DAT 21 3",
      "\\PARTB.DAT 21 5",
      "\\README.TXT 21 1234",
      "\\SECRET.TXT 21 4",
      "\\DOCS\\. 10 0",
      "\\DOCS\\.. 10 0",
      "\\DOCS\\NOTE.TXT 21 3",
      "\\DOCS\\OLD 10 0",
      "\\DOCS\\OLD\\. 10 0",
      "\\DOCS\\OLD\\.. 10 0",
      "\\DOCS\\OLD\\DEEP.DAT 21 70000",
  };
  const std::vector<std::string> got = Walk(*volume);
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(got.back(), "\\D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\LEAF.TXT 21 1");
}

TEST_F(IsoVolumeTest, LevelThreeNamesGetAliasesThatLeadBack) {
  auto volume = Open(level3_);
  ASSERT_EQ(volume->Ready(), kOk);
  const std::vector<std::string> root = List(*volume, "");
  ASSERT_GE(root.size(), 4U);
  EXPECT_EQ(root[0].substr(0, 15), "A long volu 08 ");  // 11 characters, as stored
  EXPECT_EQ(root[3].substr(0, 17), "LONG_F~1.TXT 21 2");
  // The deepest directory, twelve levels down, is reached by its path.
  EXPECT_EQ(List(*volume, "\\D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\D9\\D10\\D11\\D12").back(),
            "LEAF.TXT 21 1 1ecf73c4");           // kStamp
  EXPECT_EQ(volume->CheckDir("\\d1\\d2"), kOk);  // any case
  EXPECT_EQ(volume->CheckDir("\\README.TXT"), kPathNotFound);
  EXPECT_EQ(volume->CheckDir("\\A long volu"), kPathNotFound);
  EXPECT_EQ(volume->CheckDir("\\NOSUCH"), kPathNotFound);
}

TEST_F(IsoVolumeTest, JolietAndRockRidgeNamesAreIgnored) {
  // DOS read the primary tree only: the long names of the extensions never
  // reached it.
  auto plain = Open(level3_);
  auto extended = Open(extended_);
  EXPECT_EQ(Walk(*extended), Walk(*plain));
}

TEST_F(IsoVolumeTest, StampsAreTheRecordingDateAsStoredClampedToTheFatRange) {
  struct Case {
    const char* what;
    uint8_t year, gmt_offset;
    uint32_t stamp;
  };
  const Case cases[] = {
      {"as recorded", 95, 0, kStamp},
      {"the GMT offset is not applied", 95, 20, kStamp},
      {"1970 is the first FAT stamp", 70, 0, FatStamp(1980, 1, 1, 0, 0, 0)},
      {"2155 is the last FAT stamp", 255, 0, FatStamp(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = level1_;
    const size_t at = isotest::FindRecord(bytes, "README.TXT;1");
    ASSERT_NE(at, SIZE_MAX);
    bytes[at + 18] = c.year;
    bytes[at + 24] = c.gmt_offset;
    auto volume = Open(bytes);
    ASSERT_EQ(volume->OpenDir(""), kOk);
    VolumeEntry e;
    while (volume->NextEntry(&e) == kOk && e.Name() != "README.TXT") {
    }
    EXPECT_EQ(e.stamp, c.stamp) << c.what;
  }
}

TEST_F(IsoVolumeTest, FileFlagsDecideWhatAnEntryIs) {
  struct Case {
    const char* what;
    const char* record;
    uint8_t flags;
    const char* line;  // the entry in the root listing ("" when not listed)
  };
  const Case cases[] = {
      {"the existence bit hides a file", "SECRET.TXT;1", 0x01, "SECRET.TXT 23 4"},
      {"and a directory", "DOCS", 0x03, "DOCS 12 0"},
      {"associated files are passed over", "SECRET.TXT;1", 0x04, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = level1_;
    const size_t at = isotest::FindRecord(bytes, c.record);
    ASSERT_NE(at, SIZE_MAX) << c.record;
    bytes[at + 25] = c.flags;
    auto volume = Open(bytes);
    const std::string name = std::string(c.record).substr(0, std::string(c.record).find(';'));
    std::string found;
    for (const std::string& line : List(*volume, "")) {
      if (line.compare(0, name.size() + 1, name + " ") == 0) found = line.substr(0, line.rfind(' '));
    }
    EXPECT_EQ(found, c.line) << c.what;
  }
}

TEST_F(IsoVolumeTest, AMultiExtentFileIsOneEntryOfItsSummedSize) {
  std::vector<uint8_t> bytes = level1_;
  const size_t a = isotest::FindRecord(bytes, "PARTA.DAT;1");
  const size_t b = isotest::FindRecord(bytes, "PARTB.DAT;1");
  ASSERT_EQ(b, a + bytes[a]);  // the next record
  bytes[a + 25] |= 0x80;       // PARTA goes on in the next record, of the same name
  bytes[b + 33 + 4] = 'A';
  auto volume = Open(bytes);
  const std::vector<std::string> root = List(*volume, "");
  int parts = 0;
  for (const std::string& line : root) {
    if (line.compare(0, 4, "PART") == 0) {
      ++parts;
      EXPECT_EQ(line.substr(0, 15), "PARTA.DAT 21 8 ");
    }
  }
  EXPECT_EQ(parts, 1);
}

TEST_F(IsoVolumeTest, SpaceIsTheVolumeSizeAllUsed) {
  auto volume = Open(level1_);
  const VolumeSpace space = volume->Space();
  EXPECT_EQ(space.free, 0);
  EXPECT_EQ(space.total, static_cast<int64_t>(isotest::GetLe32(level1_, 16 * 2048 + 80)) * 2048);
  EXPECT_EQ(static_cast<size_t>(space.total), level1_.size());  // no padding after the volume
}

// The builder against the mastering tool: each disc xorriso makes of the
// tree lists, entry by entry and stamp by stamp, as the one built in memory.
TEST_F(IsoVolumeTest, DiscsMadeByXorrisoListAsTheBuiltOnes) {
  if (!isotest::XorrisoPresent()) GTEST_SKIP() << "xorriso is not installed";
  isotest::ScratchDir scratch;
  struct Case {
    const char* name;
    int level;
    const char* label;
    const char* options;
    const std::vector<uint8_t>* built;
  };
  const Case cases[] = {
      {"l1.iso", 1, "SHAREWARE95", "", &level1_},
      {"l3.iso", 3, "A long volume name", "", &level3_},
      {"ext.iso", 3, "A long volume name", "-J -R", &extended_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = isotest::MakeDisc(scratch, c.name, c.level, c.label, c.options);
    ASSERT_FALSE(path.empty()) << "xorriso failed";
    const std::vector<uint8_t> made = fattest::ReadBytes(path);
    auto theirs = Open(made);
    auto ours = Open(*c.built);
    ASSERT_EQ(theirs->Ready(), kOk);
    const std::vector<std::string> walk = Walk(*theirs);
    EXPECT_EQ(walk, Walk(*ours));
    EXPECT_GT(walk.size(), 16U);
    for (const char* dir : {"", "\\DOCS", "\\DOCS\\OLD"})
      EXPECT_EQ(List(*theirs, dir), List(*ours, dir)) << dir;
  }
}

TEST(IsoNamesTest, VersionAndALoneTrailingDotGo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"README.TXT;1", "README.TXT"},
      {"NOEXT.;1", "NOEXT"},
      {"NOEXT.", "NOEXT"},
      {"DIR", "DIR"},
      {"A..;1", "A.."},
      {";1", ""},
      {"LONG.NAME.TAR;12", "LONG.NAME.TAR"},
  };
  for (const auto& [id, plain] : cases) EXPECT_EQ(IsoPlainName(id), plain) << id;
}

}  // namespace
}  // namespace norvask
