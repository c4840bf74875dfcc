// A FAT volume over real images made by mkfs.fat and mtools, through the
// Volume interface, for each FAT type.
#include "platform/fat/fat_volume.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fat_image.h"
#include "platform/fat/block_reader.h"
#include "platform/fat/fat_geometry.h"

namespace norvask {
namespace {

using fattest::List;
using fattest::Walk;

struct TypeCase {
  const char* label;
  const char* mkfs;  // options
  const char* kib;
  FatType type;
};

class FatTreeTest : public ::testing::TestWithParam<TypeCase> {
 protected:
  void SetUp() override {
    if (!fattest::ToolsPresent()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    image_ = fattest::MakeTreeImage(scratch_, "tree.img", GetParam().mkfs, GetParam().kib);
    ASSERT_FALSE(image_.empty()) << "mkfs.fat or mtools failed";
    std::string why;
    volume_ = OpenFatVolume(image_, 0, &why);
    ASSERT_EQ(volume_->Ready(), 0) << why;
  }

  fattest::ScratchDir scratch_;
  std::string image_;
  std::unique_ptr<Volume> volume_;
};

TEST_P(FatTreeTest, ImageHasTheIntendedType) {
  std::string why;
  auto file = FileBlockReader::Open(image_, &why);
  ASSERT_NE(file, nullptr) << why;
  FatGeometry g;
  ASSERT_TRUE(ReadFatGeometry(*file, &g, &why)) << why;
  EXPECT_EQ(g.type, GetParam().type);
}

TEST_P(FatTreeTest, RootListsEveryEntryInDiskOrderAsStored) {
  const uint32_t s = fattest::FatStamp(1990, 12, 21, 9, 5, 6);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%08x", s);
  const std::string t(stamp);
  std::vector<std::string> root = List(*volume_, "");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root[0].substr(0, 14), "WORKDISK 08 0 ");  // the label's stamp is the time mlabel ran
  root.erase(root.begin());
  const std::vector<std::string> expected = {
      "README.TXT 20 1234 " + t, "NOEXT 20 0 " + t,  "DOCS 10 0 " + t,   "HIDDEN.SYS 26 10 " + t,
      "LONGFI~1.TXT 20 2 " + t,  "RO.TXT 21 7 " + t, "SECRET 12 0 " + t,
  };
  EXPECT_EQ(root, expected);
}

TEST_P(FatTreeTest, WalkGoesThroughTheWholeTree) {
  const std::vector<std::string> expected = {
      "\\WORKDISK 08 0",     "\\README.TXT 20 1234", "\\NOEXT 20 0",
      "\\DOCS 10 0",         "\\HIDDEN.SYS 26 10",   "\\LONGFI~1.TXT 20 2",
      "\\RO.TXT 21 7",       "\\SECRET 12 0",        "\\DOCS\\. 10 0",
      "\\DOCS\\.. 10 0",     "\\DOCS\\OLD 10 0",     "\\DOCS\\NOTE.TXT 20 100",
      "\\DOCS\\OLD\\. 10 0", "\\DOCS\\OLD\\.. 10 0", "\\DOCS\\OLD\\DEEP.DAT 20 70000",
  };
  EXPECT_EQ(Walk(*volume_), expected);
}

TEST_P(FatTreeTest, PathsResolveInAnyCaseAndWithoutAListingFirst) {
  // A fresh volume has an empty name cache: each component is found by a scan.
  std::string why;
  auto fresh = OpenFatVolume(image_, 0, &why);
  EXPECT_EQ(fresh->CheckDir("\\docs\\Old"), 0);
  EXPECT_EQ(fresh->CheckDir("\\SECRET"), 0);  // hidden directories can be entered on request
  EXPECT_EQ(List(*fresh, "\\SECRET").back(), "KEY.TXT 20 2 159548a3");
  EXPECT_EQ(fresh->CheckDir("\\README.TXT"), kPathNotFound);  // a file is not a directory
  EXPECT_EQ(fresh->CheckDir("\\NOPE"), kPathNotFound);
  EXPECT_EQ(fresh->CheckDir("\\DOCS\\NOPE\\OLD"), kPathNotFound);
  EXPECT_EQ(fresh->CheckDir("\\WORKDISK"), kPathNotFound);  // the label is not a directory
  EXPECT_EQ(fresh->OpenDir("\\NOPE"), kPathNotFound);
  VolumeEntry e;
  EXPECT_EQ(fresh->NextEntry(&e), kNoMoreFiles);  // no listing open after a failed OpenDir
}

TEST_P(FatTreeTest, SpaceAgreesWithTheFileSystemChecker) {
  // "   2847 data clusters (1457664 bytes)" and "tree.img: 12 files, 148/2847 clusters"
  const std::string report = fattest::ShOut("fsck.fat -n -v '" + image_ + "'");
  long long clusters = 0, total = 0, used = 0, all = 0;
  const size_t data = report.rfind('\n', report.find(" data clusters ("));
  ASSERT_NE(data, std::string::npos) << report;
  ASSERT_EQ(std::sscanf(report.c_str() + data, " %lld data clusters (%lld bytes)", &clusters, &total), 2)
      << report;
  const size_t files = report.find(" files, ");
  ASSERT_NE(files, std::string::npos) << report;
  ASSERT_EQ(std::sscanf(report.c_str() + files, " files, %lld/%lld clusters", &used, &all), 2) << report;
  const int64_t free = (clusters - used) * (total / clusters);
  const VolumeSpace space = volume_->Space();
  EXPECT_EQ(space.total, total);
  EXPECT_EQ(space.free, free);
  EXPECT_EQ(volume_->Space().free, free);  // the remembered count
}

TEST_P(FatTreeTest, ImageIsTheSameByteForByteAfterARun) {
  const std::string before = fattest::ShOut("sha256sum < '" + image_ + "'");
  Walk(*volume_);
  List(*volume_, "\\SECRET");
  volume_->Space();
  volume_.reset();
  EXPECT_EQ(fattest::ShOut("sha256sum < '" + image_ + "'"), before);
}

INSTANTIATE_TEST_SUITE_P(Types, FatTreeTest,
                         ::testing::Values(TypeCase{"Fat12", "-F 12", "1440", FatType::kFat12},
                                           TypeCase{"Fat16", "-F 16", "16384", FatType::kFat16},
                                           TypeCase{"Fat32", "-F 32 -s 1", "40000", FatType::kFat32}),
                         [](const ::testing::TestParamInfo<TypeCase>& p) {
                           return std::string(p.param.label);
                         });

}  // namespace
}  // namespace norvask
