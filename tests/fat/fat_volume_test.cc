// A FAT volume through the Volume interface, for each FAT type: the test tree
// built in memory, and made by mkfs.fat and mtools to check against what
// those tools say of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "fat_image.h"
#include "platform/drives/drive_open.h"
#include "platform/fat/fat_geometry.h"
#include "platform/media/block_reader.h"
#include "support/dos_status_print.h"

namespace norvask {
namespace {

using fattest::List;
using fattest::Walk;

struct TypeCase {
  const char* label;
  testing::FatLayout layout;  // as mkfs.fat lays out the volume of these options
  const char* mkfs;           // options
  const char* kib;
  FatType type;
};

// The test tree built in memory on each FAT type, read from an image file.
class FatTreeTest : public ::testing::TestWithParam<TypeCase> {
 protected:
  void SetUp() override {
    image_ = fattest::TreeBuilder(GetParam().layout).WriteTo(scratch_.Path("tree.img"));
    std::string why;
    volume_ = OpenImageVolume(image_, PartitionChoice::Number(0), &why);
    ASSERT_EQ(volume_->Ready(), kOk) << why;
  }

  fattest::ScratchDir scratch_;
  std::string image_;
  std::unique_ptr<Volume> volume_;
};

// The same tree made by mkfs.fat and mtools: the volume agrees with what
// those tools say of their own image, and lists it as the built one.
class FatToolTreeTest : public FatTreeTest {
 protected:
  void SetUp() override {
    if (!fattest::ToolsPresent()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    image_ = fattest::MakeTreeImage(scratch_, "tree.img", GetParam().mkfs, GetParam().kib);
    ASSERT_FALSE(image_.empty()) << "mkfs.fat or mtools failed";
    std::string why;
    volume_ = OpenImageVolume(image_, PartitionChoice::Number(0), &why);
    ASSERT_EQ(volume_->Ready(), kOk) << why;
  }
};

// Guards the other tests: if two parameters led to the same FAT type, they would still pass while
// one type went untested.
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
  EXPECT_EQ(root[0].substr(0, 14), "WORKDISK 08 0 ");  // a label's stamp is the time it was written
  root.erase(root.begin());
  const std::vector<std::string> expected = {
      "README.TXT 20 1234 " + t, "NOEXT 20 0 " + t,  "DOCS 10 0 " + t,   "HIDDEN.SYS 26 10 " + t,
      "LONGFI~1.TXT 20 2 " + t,  "RO.TXT 21 7 " + t, "SECRET 12 0 " + t,
  };
  EXPECT_EQ(root, expected);
}

TEST_P(FatTreeTest, WalkGoesThroughTheWholeTree) {
  // The walk finishes a directory before it enters the ones below it. SECRET is listed but, being
  // hidden, not entered, so its KEY.TXT is absent here.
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
  auto fresh = OpenImageVolume(image_, PartitionChoice::Number(0), &why);
  EXPECT_EQ(fresh->CheckDir("\\docs\\Old"), kOk);
  EXPECT_EQ(fresh->CheckDir("\\SECRET"), kOk);  // hidden directories can be entered on request
  EXPECT_EQ(List(*fresh, "\\SECRET").back(), "KEY.TXT 20 2 159548a3");
  EXPECT_EQ(fresh->CheckDir("\\README.TXT"), kPathNotFound);  // a file is not a directory
  EXPECT_EQ(fresh->CheckDir("\\NOPE"), kPathNotFound);
  EXPECT_EQ(fresh->CheckDir("\\DOCS\\NOPE\\OLD"), kPathNotFound);
  EXPECT_EQ(fresh->CheckDir("\\WORKDISK"), kPathNotFound);  // the label is not a directory
  EXPECT_EQ(fresh->OpenDir("\\NOPE"), kPathNotFound);
  VolumeEntry e;
  EXPECT_EQ(fresh->NextEntry(&e), kNoMoreFiles);  // no listing open after a failed OpenDir
}

// Each directory as mdir -/ -a shows it: "Directory for ::/DOCS" and lines
// "NAME EXT  size-or-<DIR> yyyy-mm-dd hh:mm", turned into "\DOCS|NAME.EXT <DIR> 1990-12-21 9:05".
std::vector<std::string> MdirLines(const std::string& image) {
  std::vector<std::string> out;
  const std::string text = fattest::ShOut("mdir -/ -a -i '" + image + "' ::");
  std::string dir;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Directory for ::", 0) == 0) {
      // The prefix is 16 characters long, which leaves "/DOCS" or "/". The root becomes an empty
      // string, the same prefix VolumeLines starts with.
      dir = line.substr(16);
      if (dir == "/") dir.clear();
      for (char& c : dir) c = c == '/' ? '\\' : c;
      continue;
    }
    // Entry lines start with a name in column 0; blank, indented and short lines are dropped. The
    // length check also keeps the fixed column offsets below inside the line.
    if (line.size() < 13 || line[0] == ' ') continue;
    std::string name = line.substr(0, 8), ext = line.substr(9, 3);
    // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // field is erased. An empty extension then adds no dot.
    name.erase(name.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    char what[16], date[16], time[16];
    if (std::sscanf(line.c_str() + 12, "%15s %15s %15s", what, date, time) != 3) continue;
    out.push_back(dir + "|" + name + (ext.empty() ? "" : "." + ext) + " " + what + " " + date + " " + time);
  }
  return out;
}

// The same lines from the volume, every directory (hidden ones too) entered.
void VolumeLines(Volume& volume, const std::string& dir, std::vector<std::string>* out) {
  // NextEntry takes no handle, so a volume has one listing at a time. Subdirectories are gathered
  // first and entered only once this listing has ended.
  std::vector<std::string> subdirs;
  ASSERT_EQ(volume.OpenDir(dir), kOk) << dir;
  VolumeEntry e;
  while (volume.NextEntry(&e) == kOk) {
    // The label is no entry line in mdir's output, so it is left out here too.
    if ((e.attr & kAttrVolume) != 0) continue;
    // Unpacks the stamp: date 1595 hex gives 10 + 1980, month 12, day 21; time 48a3 gives 9:05.
    // Seconds are dropped because mdir shows none.
    const uint32_t d = e.stamp >> 16, t = e.stamp & 0xFFFF;
    char tail[64];
    std::snprintf(tail, sizeof tail, " %04u-%02u-%02u %u:%02u", 1980 + (d >> 9), (d >> 5) & 15, d & 31,
                  t >> 11, (t >> 5) & 63);
    const bool is_dir = (e.attr & kAttrDirectory) != 0;
    out->push_back(dir + "|" + std::string(e.Name()) + " " + (is_dir ? "<DIR>" : std::to_string(e.size)) +
                   tail);
    // Entering "." or ".." would recurse without end.
    if (is_dir && e.name[0] != '.') subdirs.push_back(dir + "\\" + std::string(e.Name()));
  }
  for (const std::string& sub : subdirs) VolumeLines(volume, sub, out);
}

TEST_P(FatToolTreeTest, EveryDirectoryAgreesWithMdir) {
  std::vector<std::string> mine;
  VolumeLines(*volume_, "", &mine);
  std::vector<std::string> theirs = MdirLines(image_);
  std::sort(
      mine.begin(),
      mine.end());  // the order within a directory is checked above; mdir orders directories its own way
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(mine, theirs);
  EXPECT_EQ(mine.size(), 17U);
}

TEST_P(FatToolTreeTest, SpaceAgreesWithTheFileSystemChecker) {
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

TEST_P(FatToolTreeTest, TheToolsImageListsAsTheBuiltOne) {
  const std::vector<uint8_t> built = fattest::TreeBuilder(GetParam().layout).bytes();
  auto ours = OpenVolumeOn(std::make_shared<MemoryBlockReader>(built), PartitionChoice::Number(0), nullptr);
  EXPECT_EQ(Walk(*volume_), Walk(*ours));
  for (const char* dir : {"\\DOCS", "\\DOCS\\OLD", "\\SECRET"})
    EXPECT_EQ(List(*volume_, dir), List(*ours, dir)) << dir;
  std::vector<std::string> theirs_root = List(*volume_, "");
  std::vector<std::string> our_root = List(*ours, "");
  ASSERT_FALSE(theirs_root.empty());
  ASSERT_FALSE(our_root.empty());
  theirs_root.erase(theirs_root.begin());  // the label, stamped when mlabel ran
  our_root.erase(our_root.begin());
  EXPECT_EQ(theirs_root, our_root);
  EXPECT_EQ(volume_->Space().total, ours->Space().total);  // the builder's layout is mkfs.fat's
}

TEST_P(FatTreeTest, ImageIsTheSameByteForByteAfterARun) {
  // The image goes in on standard input, so the output holds no file name.
  const std::string before = fattest::ShOut("sha256sum < '" + image_ + "'");
  Walk(*volume_);
  List(*volume_, "\\SECRET");
  volume_->Space();
  // Closes the volume before the second hash, so a write made on closing would show as well.
  volume_.reset();
  EXPECT_EQ(fattest::ShOut("sha256sum < '" + image_ + "'"), before);
}

const TypeCase kTypes[] = {
    {"Fat12", {12, 2880, 1, 224}, "-F 12", "1440", FatType::kFat12},
    {"Fat16", {16, 32768, 4, 512}, "-F 16", "16384", FatType::kFat16},
    {"Fat32", {32, 80000, 1, 0, 32}, "-F 32 -s 1", "40000", FatType::kFat32},
};
std::string TypeName(const ::testing::TestParamInfo<TypeCase>& p) { return p.param.label; }
INSTANTIATE_TEST_SUITE_P(Types, FatTreeTest, ::testing::ValuesIn(kTypes), TypeName);
INSTANTIATE_TEST_SUITE_P(Types, FatToolTreeTest, ::testing::ValuesIn(kTypes), TypeName);

}  // namespace
}  // namespace norvask

namespace norvask {
namespace {

// 2,502 entries: 80 KiB of directory, more than one read holds, in a chain
// of many clusters; on FAT16 in 2 KiB clusters, on FAT32 in clusters of a
// sector, in the root itself.
TEST(FatLargeDirectoryTest, ThousandsOfEntriesComeInOrderThroughManyReads) {
  for (const testing::FatLayout& layout :
       {testing::FatLayout{16, 32768, 4, 512}, testing::FatLayout{32, 80000, 1, 0, 32}}) {
    SCOPED_TRACE("FAT" + std::to_string(layout.bits));
    testing::FatBuilder fat(layout);
    const std::string dir = layout.bits == 32 ? "" : "\\BIG";
    if (layout.bits != 32) fat.Dir("", "BIG");
    for (int i = 1000; i < 3500; ++i) fat.File(dir, "F" + std::to_string(i), 0);
    fattest::ScratchDir scratch;
    std::string why;
    auto volume = OpenImageVolume(fat.WriteTo(scratch.Path("big.img")), PartitionChoice::Number(0), &why);
    const std::vector<std::string> big = fattest::List(*volume, dir);
    const size_t first = layout.bits == 32 ? 0 : 2;  // "." and ".." come first in a subdirectory
    ASSERT_EQ(big.size(), first + 2500);
    for (int i = 0; i < 2500; ++i) {
      const std::string name = "F" + std::to_string(1000 + i) + " 20 0 ";
      ASSERT_EQ(big[first + i].substr(0, name.size()), name) << i;
    }
  }
}

}  // namespace
}  // namespace norvask
